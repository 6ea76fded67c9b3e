#include "transfer/transfer_warning_no_source.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "codec/benc_dict.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "entry_errors/files_tree.h"
#include "files/path_vector.h"
#include "transfer/no_source_collector.h"
#include "transfer/saved_entry.h"

namespace zuza {

namespace {

using TransferWarningNoSourceTest = WarningClockTest;

TEST_F(TransferWarningNoSourceTest, NeedsFilesAndMissingBytes) {
  struct Case {
    uint64_t count;
    uint64_t size;
    bool valid;
  } cases[] = {{1, 1, true}, {0, 5, false}, {5, 0, false}, {0, 0, false}, {UINT64_MAX, UINT64_MAX, true}};
  for (const Case& c : cases) {
    TransferWarningNoSource warning(c.count, c.size);
    EXPECT_EQ(warning.IsValid(), c.valid) << c.count << " " << c.size;
    EXPECT_EQ(warning.Revalidate(nullptr), c.valid ? Revalidation::kUnchanged : Revalidation::kGone);
    EXPECT_EQ(warning.GetCount(), c.count);
    EXPECT_TRUE(warning.IsPersistent());
  }
}

TEST_F(TransferWarningNoSourceTest, StampsChangedTotalsUnlessIgnored) {
  TransferWarningNoSource warning(2, 100);
  const int64_t created = Now();
  Tick(10);
  warning.SetCountAndSize(2, 100);
  EXPECT_EQ(warning.GetLastUpdated(), created);
  warning.SetCountAndSize(2, 50);
  EXPECT_EQ(warning.GetSize(), 50u);
  EXPECT_EQ(warning.GetLastUpdated(), Now());

  Tick(10);
  warning.SetIgnored(true);
  const int64_t ignored_at = warning.GetLastUpdated();
  warning.SetCountAndSize(0, 0);
  EXPECT_EQ(warning.GetCount(), 0u);
  EXPECT_EQ(warning.GetLastUpdated(), ignored_at);
  EXPECT_FALSE(warning.IsValid());
}

TEST_F(TransferWarningNoSourceTest, MergeSumsValidOnes) {
  TransferWarningNoSource mine(2, 100);
  Tick(10);
  TransferWarningNoSource newer(3, 5);
  TransferWarningNoSource empty(0, 7);
  empty.SetLastUpdated(Now() + 100);
  EXPECT_TRUE(mine.Merge(&empty));
  EXPECT_EQ(mine.GetCount(), 2u);
  EXPECT_EQ(mine.GetSize(), 100u);
  EXPECT_EQ(mine.GetLastUpdated(), Now() - 10);

  EXPECT_TRUE(mine.Merge(&newer));
  EXPECT_EQ(mine.GetCount(), 5u);
  EXPECT_EQ(mine.GetSize(), 105u);
  EXPECT_EQ(mine.GetLastUpdated(), Now());

  TransferWarningNoSource older(1, 1);
  older.SetLastUpdated(Now() - 50);
  EXPECT_TRUE(mine.Merge(&older));
  EXPECT_EQ(mine.GetCount(), 6u);
  EXPECT_EQ(mine.GetLastUpdated(), Now());
}

TEST_F(TransferWarningNoSourceTest, SavesCountAndSizeOnly) {
  TransferWarningNoSource warning(3, 1ull << 40);
  warning.SetIgnored(true);
  auto tree = std::make_shared<FilesTree>();
  tree->AddFileName("a");
  tree->Finalize();
  warning.AttachTree(tree);
  EXPECT_EQ(SavedBytes(warning), "d4:typei2e12:last_updatedi" + std::to_string(Now()) +
                                     "e12:warning_typei7e7:ignoredi1e5:counti3e4:sizei1099511627776ee");
  auto restored = std::dynamic_pointer_cast<TransferWarningNoSource>(Restore(warning));
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetCount(), 3u);
  EXPECT_EQ(restored->GetSize(), 1ull << 40);
  EXPECT_TRUE(restored->IsIgnored());
  EXPECT_EQ(restored->GetFilesTree(), nullptr);
  EXPECT_EQ(restored->GetTreeTime(), 0);
  EXPECT_FALSE(restored->IsPendingBuildTree());

  EXPECT_EQ(CreateTransferError(ParseDict("d4:typei2e12:last_updatedi7e12:warning_typei7e5:counti3ee")),
            nullptr)
      << "no size: invalid";
}

TEST_F(TransferWarningNoSourceTest, WritesItsData) {
  TransferWarningNoSource warning(3, 10);
  warning.SetPendingBuildTree(true);
  BencodedDict data;
  warning.WriteData(data, nullptr);
  EXPECT_EQ(data.ToJson(), R"({"count":3,"pending_build_tree":true,"size":10,"tree_time":0})");
}

TEST_F(TransferWarningNoSourceTest, TreeQuery) {
  TransferWarningNoSource warning(2, 10);
  BencodedDict reply;
  EXPECT_FALSE(warning.GetTree(reply, false, "", 0, 0));
  EXPECT_EQ(reply.GetInt("error"), 9) << "no tree";

  warning.SetPendingBuildTree(true);
  reply.Clear();
  EXPECT_FALSE(warning.GetTree(reply, false, "", 0, 0));
  EXPECT_EQ(reply.GetInt("error"), 23) << "being built";

  auto tree = std::make_shared<FilesTree>();
  tree->GetOrCreateChild("a")->GetOrCreateChild("b")->AddFileName("c");
  tree->GetOrCreateChild("a")->AddFileName("d");
  tree->AddFileName("e");
  tree->Finalize();
  Tick(3);
  warning.AttachTree(tree);
  EXPECT_FALSE(warning.IsPendingBuildTree());
  EXPECT_EQ(warning.GetTreeTime(), Now());

  struct Case {
    const char* path;
    bool found;
    const char* listing;  // "tree", bencoded
  } cases[] = {
      {"", true, "d7:foldersl1:ae5:filesl1:eee"},
      {"a", true, "d7:foldersl1:be5:filesl1:dee"},
      {"a/b", true, "d7:foldersle5:filesl1:cee"},
      {"/a/b", true, "d7:foldersle5:filesl1:cee"},
      {"a/x", false, nullptr},
      {"a/d", false, nullptr},  // a file is no folder
      {"x", false, nullptr},
  };
  for (const Case& c : cases) {
    reply.Clear();
    EXPECT_EQ(warning.GetTree(reply, false, c.path, 0, 0), c.found) << c.path;
    if (!c.found) {
      EXPECT_EQ(reply.ToJson(), ParseDict("d5:errori8ee").ToJson()) << c.path;
      continue;
    }
    EXPECT_EQ(reply.GetInt64("tree_time"), Now()) << c.path;
    ASSERT_NE(reply.GetDictConst("tree"), nullptr) << c.path;
    EXPECT_EQ(reply.GetDictConst("tree")->ToJson(), ParseDict(c.listing).ToJson()) << c.path;
  }
}

// Free-standing file entries, as the scan hands them over.
VavoFileEntry FileEntry(const char* path, int64_t size, uint32_t total, uint32_t have, int64_t have_time,
                        EntryType type = EntryType::kFile) {
  VavoFileEntry entry;
  entry.state = EntryState::kCreated;
  entry.type = type;
  entry.size = size;
  entry.total_pieces = total;
  entry.have_pieces = have;
  entry.have_time = have_time;
  entry.GetOrCreateLocation().path = PathVector(path);
  return entry;
}

struct Totals {
  uint64_t count;
  uint64_t size;
  friend bool operator==(const Totals&, const Totals&) = default;
};

Totals TotalsOf(const TransferWarningNoSource& warning) {
  return {warning.GetCount(), warning.GetSize()};
}

std::ostream& operator<<(std::ostream& out, const Totals& totals) {
  return out << totals.count << " files, " << totals.size << " bytes";
}

TEST(NoSourceCollectorTest, MissingBytes) {
  const int64_t huge = (int64_t{1} << 62) + 12345;  // size x have overflows 64 bits
  struct Case {
    const char* what;
    VavoFileEntry entry;
    uint64_t missing;
  } cases[] = {
      {"none held", FileEntry("a", 4000, 4, 0, 0), 4000},
      {"one of four held", FileEntry("a", 4000, 4, 1, 0), 3000},
      {"rounded down held share", FileEntry("a", 10, 3, 1, 0), 7},
      {"all held", FileEntry("a", 4000, 4, 4, 0), 0},
      {"no pieces counted", FileEntry("a", 4000, 0, 0, 0), 4000},
      {"no pieces counted but some held", FileEntry("a", 4000, 0, 3, 0), 4000},
      {"a stream", FileEntry("a", 4000, 4, 2, 0, EntryType::kStream), 2000},
      {"a folder holds nothing", FileEntry("a", 4000, 4, 2, 0, EntryType::kFolder), 4000},
      {"huge", FileEntry("a", huge, 4, 3, 0), (uint64_t{1} << 60) + 3087},
      {"huge, many pieces", FileEntry("a", huge, 0xffffffff, 0xfffffffe, 0), 1073741825},
  };
  for (const Case& c : cases) {
    auto existing = std::make_shared<TransferWarningNoSource>(1, 1);
    NoSourceCollector collector(nullptr, existing);
    collector.Add(c.entry);
    EXPECT_EQ(collector.Finish(), nullptr);
    EXPECT_EQ(TotalsOf(*existing), (Totals{1, c.missing})) << c.what;
  }
}

TEST_F(TransferWarningNoSourceTest, CollectorSplitsByTheIgnoredWarningsTime) {
  auto ignored = std::make_shared<TransferWarningNoSource>(5, 5);
  ignored->SetIgnored(true);
  const int64_t ignored_at = ignored->GetLastUpdated();
  auto not_ignored = std::make_shared<TransferWarningNoSource>(9, 9);
  Tick(10);

  NoSourceCollector collector(ignored, not_ignored);
  collector.Add(FileEntry("old", 100, 1, 0, ignored_at - 5));
  collector.Add(FileEntry("at", 200, 1, 0, ignored_at));
  collector.Add(FileEntry("never", 400, 1, 0, 0));
  collector.Add(FileEntry("later", 800, 1, 0, ignored_at + 1));
  EXPECT_EQ(collector.Finish(), nullptr);
  EXPECT_EQ(TotalsOf(*ignored), (Totals{3, 700}));
  EXPECT_EQ(ignored->GetLastUpdated(), ignored_at) << "an ignored warning keeps its time";
  EXPECT_EQ(TotalsOf(*not_ignored), (Totals{1, 800}));
  EXPECT_EQ(not_ignored->GetLastUpdated(), Now());
  EXPECT_EQ(ignored->GetFilesTree(), nullptr) << "nobody asked for a tree";
}

TEST_F(TransferWarningNoSourceTest, CollectorMakesANewWarningWhenThereIsNone) {
  struct Case {
    bool with_ignored;
    int64_t have_time;
    int64_t size;
    bool made;
  } cases[] = {
      {false, 0, 100, true},
      {false, 0, 0, false},          // nothing missing
      {true, 0, 100, false},         // counted as ignored
      {true, Now() + 1, 100, true},  // changed after the ignore
  };
  for (const Case& c : cases) {
    auto ignored = std::make_shared<TransferWarningNoSource>(1, 1);
    ignored->SetIgnored(true);
    NoSourceCollector collector(c.with_ignored ? ignored : nullptr, nullptr);
    collector.Add(FileEntry("a", c.size, 1, 0, c.have_time));
    collector.Add(FileEntry("b", c.size, 1, 0, c.have_time));
    std::shared_ptr<TransferWarningNoSource> made = collector.Finish();
    ASSERT_EQ(made != nullptr, c.made) << c.with_ignored << " " << c.have_time << " " << c.size;
    if (!made) continue;
    EXPECT_EQ(TotalsOf(*made), (Totals{2, 2 * static_cast<uint64_t>(c.size)}));
    EXPECT_FALSE(made->IsIgnored());
    EXPECT_EQ(made->GetFilesTree(), nullptr);
  }

  auto emptied = std::make_shared<TransferWarningNoSource>(4, 4);
  NoSourceCollector collector(nullptr, emptied);
  EXPECT_EQ(collector.Finish(), nullptr);
  EXPECT_FALSE(emptied->IsValid()) << "no file left: the folder state removes it";
}

TEST_F(TransferWarningNoSourceTest, CollectorBuildsTheTreesAskedFor) {
  auto ignored = std::make_shared<TransferWarningNoSource>(1, 1);
  ignored->SetIgnored(true);
  auto not_ignored = std::make_shared<TransferWarningNoSource>(1, 1);
  not_ignored->SetPendingBuildTree(true);
  const int64_t ignored_at = ignored->GetLastUpdated();
  Tick(4);

  NoSourceCollector collector(ignored, not_ignored);
  collector.Add(FileEntry("old/one", 10, 1, 0, ignored_at));
  collector.Add(FileEntry("a/b/c", 10, 1, 0, Now()));
  collector.Add(FileEntry("a/d", 10, 1, 0, Now()));
  collector.Add(FileEntry("top", 10, 1, 0, Now()));
  EXPECT_EQ(collector.Finish(), nullptr);

  EXPECT_EQ(ignored->GetFilesTree(), nullptr);
  EXPECT_FALSE(not_ignored->IsPendingBuildTree());
  EXPECT_EQ(not_ignored->GetTreeTime(), Now());
  BencodedDict reply;
  ASSERT_TRUE(not_ignored->GetTree(reply, true, "", 0, 0));
  EXPECT_EQ(reply.GetDictConst("tree")->ToJson(),
            ParseDict("d7:foldersld4:name1:a4:treed7:foldersld4:name1:b4:treed7:foldersle5:filesl1:ceeee"
                      "5:filesl1:deeee5:filesl3:topee")
                .ToJson());
}

}  // namespace

}  // namespace zuza
