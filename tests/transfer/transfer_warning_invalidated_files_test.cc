#include "transfer/transfer_warning_invalidated_files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entry_errors/files_tree.h"
#include "files/path_vector.h"
#include "support/capture_log.h"
#include "transfer/invalidated_files_collector.h"
#include "transfer/saved_entry.h"

namespace zuza {

namespace {

using Paths = std::vector<std::string>;

// A finalised tree with a file at each path ("a/b/c.txt").
std::shared_ptr<FilesTree> TreeOf(const Paths& paths) {
  auto tree = std::make_shared<FilesTree>();
  for (const std::string& path : paths) {
    std::shared_ptr<FilesTree> node = tree;
    PathVector components(path);
    for (size_t i = 0; i + 1 < components.tokens.size(); ++i)
      node = node->GetOrCreateChild(components.tokens[i]);
    node->AddFileName(components.tokens.back());
  }
  tree->Finalize();
  return tree;
}

std::string Listing(const FilesTree& tree) {
  BencodedDict dict;
  tree.List(&dict, true, 0, 0);
  return dict.ToJson();
}

using TransferWarningInvalidatedFilesTest = WarningClockTest;

TEST_F(TransferWarningInvalidatedFilesTest, CountsTheTreesFiles) {
  TransferWarningInvalidatedFiles warning(TreeOf({"a/x", "a/y", "b"}));
  EXPECT_EQ(warning.GetCount(), 3u);
  EXPECT_TRUE(warning.IsValid());
  EXPECT_TRUE(warning.IsPersistent());
  EXPECT_EQ(warning.Revalidate(nullptr), Revalidation::kUnchanged);
  BencodedDict data;
  warning.WriteData(data, nullptr);
  EXPECT_EQ(data.Size(), 0u);

  TransferWarningInvalidatedFiles empty(std::make_shared<FilesTree>());
  EXPECT_FALSE(empty.IsValid());
  EXPECT_EQ(empty.Revalidate(nullptr), Revalidation::kGone);
}

TEST_F(TransferWarningInvalidatedFilesTest, MergesTrees) {
  auto mine_tree = TreeOf({"a/x", "b"});
  TransferWarningInvalidatedFiles mine(mine_tree);
  const int64_t mine_time = mine.GetLastUpdated();
  Tick(5);
  TransferWarningInvalidatedFiles theirs(TreeOf({"a/x", "a/z", "c"}));
  EXPECT_TRUE(mine.Merge(&theirs));
  EXPECT_EQ(mine.GetCount(), 4u) << "a/x is listed once";
  EXPECT_EQ(Listing(*mine.GetFilesTree()), Listing(*TreeOf({"a/x", "a/z", "b", "c"})));
  EXPECT_EQ(mine.GetLastUpdated(), mine_time);

  TransferWarningInvalidatedFiles empty(std::make_shared<FilesTree>());
  EXPECT_TRUE(mine.Merge(&empty));
  EXPECT_EQ(mine.GetCount(), 4u);
  TransferWarningFileLocked other_kind;
  other_kind.AddFile("a/q");
  EXPECT_FALSE(mine.Merge(&other_kind));
  EXPECT_FALSE(mine.Merge(nullptr));
}

TEST_F(TransferWarningInvalidatedFilesTest, RemovePathStampsOnlyAChange) {
  TransferWarningInvalidatedFiles warning(TreeOf({"a/x", "a/y", "b"}));
  const int64_t created = Now();
  Tick(5);
  EXPECT_EQ(warning.RemovePath(std::vector<std::string>{"zz", "x"}), nullptr);
  EXPECT_EQ(warning.GetLastUpdated(), created);
  EXPECT_EQ(warning.GetCount(), 3u);

  std::shared_ptr<FilesTree> detached = warning.RemovePath(std::vector<std::string>{"a"});
  ASSERT_NE(detached, nullptr);
  EXPECT_EQ(Listing(*detached), Listing(*TreeOf({"a/x", "a/y"})));
  EXPECT_EQ(warning.GetCount(), 1u);
  EXPECT_EQ(warning.GetLastUpdated(), Now());
}

TEST_F(TransferWarningInvalidatedFilesTest, MergeTreeStampsOnlyAChange) {
  TransferWarningInvalidatedFiles warning(TreeOf({"a/x", "b"}));
  const int64_t created = Now();
  Tick(5);
  warning.MergeTree(*TreeOf({"a/x"}));
  EXPECT_EQ(warning.GetLastUpdated(), created);
  warning.MergeTree(*TreeOf({"a/y"}));
  EXPECT_EQ(warning.GetCount(), 3u);
  EXPECT_EQ(warning.GetLastUpdated(), Now());
}

TEST_F(TransferWarningInvalidatedFilesTest, SavesItsTree) {
  TransferWarningInvalidatedFiles warning(TreeOf({"a/x", "b"}));
  warning.SetIgnored(true);
  EXPECT_EQ(SavedBytes(warning),
            "d4:typei2e12:last_updatedi" + std::to_string(Now()) +
                "e12:warning_typei9e7:ignoredi1e4:treed5:filesl1:be7:foldersld4:name1:a4:treed5:"
                "filesl1:xe7:foldersleeeeee");
  auto restored = std::dynamic_pointer_cast<TransferWarningInvalidatedFiles>(Restore(warning));
  ASSERT_NE(restored, nullptr);
  EXPECT_TRUE(restored->IsIgnored());
  EXPECT_EQ(restored->GetCount(), 2u);
  EXPECT_EQ(Listing(*restored->GetFilesTree()), Listing(*warning.GetFilesTree()));

  CaptureLog log;
  EXPECT_EQ(CreateTransferError(ParseDict("d4:typei2e12:last_updatedi7e12:warning_typei9ee")), nullptr);
  EXPECT_TRUE(log.Contains("assert failed transfer/transfer_warning_invalidated_files.cc:"));
  EXPECT_EQ(CreateTransferError(ParseDict("d4:typei2e12:last_updatedi7e12:warning_typei9e4:treedee")),
            nullptr)
      << "an empty tree";
}

TEST_F(TransferWarningInvalidatedFilesTest, TreeQuery) {
  TransferWarningInvalidatedFiles warning(TreeOf({"a/b/c", "a/d", "e"}));
  struct Case {
    const char* path;
    bool found;
    const char* listing;
  } cases[] = {
      {"", true, "d7:foldersl1:ae5:filesl1:eee"},
      {"a/b", true, "d7:foldersle5:filesl1:cee"},
      {"a/c", false, nullptr},
      {"e", false, nullptr},
  };
  for (const Case& c : cases) {
    BencodedDict reply;
    EXPECT_EQ(warning.GetTree(reply, false, c.path, 0, 0), c.found) << c.path;
    EXPECT_EQ(reply.Find("tree_time"), nullptr);
    if (!c.found) {
      EXPECT_EQ(reply.GetInt("error"), 8) << c.path;
      continue;
    }
    ASSERT_NE(reply.GetDictConst("tree"), nullptr) << c.path;
    EXPECT_EQ(reply.GetDictConst("tree")->ToJson(), ParseDict(c.listing).ToJson()) << c.path;
  }
  BencodedDict page;
  ASSERT_TRUE(warning.GetTree(page, false, "", 1, 1));
  EXPECT_EQ(page.GetDictConst("tree")->ToJson(), ParseDict("d7:foldersle5:filesl1:eee").ToJson());
}

class InvalidatedFilesCollectorTest : public WarningClockTest {
 protected:
  InvalidatedFilesCollectorTest() { entries_.CreateRoot("/data/f"); }

  VavoNode* Add(const char* path, EntryType type = EntryType::kFile) {
    VavoFileEntry entry;
    entry.state = EntryState::kCreated;
    entry.type = type;
    entry.GetOrCreateLocation().path = PathVector(path);
    EXPECT_NE(entries_.AddEntry(entry), nullptr) << path;
    return entries_.FindNode(path);
  }

  VavoFileEntryTree entries_{TestHashProvider(), '/'};
};

TEST_F(InvalidatedFilesCollectorTest, NewFilesGoToANewWarning) {
  Add("a", EntryType::kFolder);
  VavoNode* x = Add("a/x");
  VavoNode* y = Add("a/y");
  VavoNode* top = Add("top");
  auto ignored = std::make_shared<TransferWarningInvalidatedFiles>(TreeOf({"a/y"}));
  ignored->SetIgnored(true);
  const int64_t ignored_at = Now();
  Tick(5);

  InvalidatedFilesCollector collector(ignored, nullptr);
  for (VavoNode* node : {x, y, top}) collector.Apply({node, true});
  collector.Apply({top, false});
  std::shared_ptr<TransferWarningInvalidatedFiles> made = collector.Finish();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Listing(*made->GetFilesTree()), Listing(*TreeOf({"a/x"}))) << "a/y is ignored already";
  EXPECT_FALSE(made->IsIgnored());
  EXPECT_EQ(made->GetLastUpdated(), Now());
  EXPECT_EQ(ignored->GetLastUpdated(), ignored_at) << "its tree did not change";

  InvalidatedFilesCollector nothing(nullptr, nullptr);
  nothing.Apply({x, false});
  EXPECT_EQ(nothing.Finish(), nullptr);
}

TEST_F(InvalidatedFilesCollectorTest, FeedsAndClearsExistingWarnings) {
  Add("a", EntryType::kFolder);
  VavoNode* x = Add("a/x");
  VavoNode* y = Add("a/y");
  VavoNode* z = Add("a/z");
  auto ignored = std::make_shared<TransferWarningInvalidatedFiles>(TreeOf({"a/y"}));
  ignored->SetIgnored(true);
  auto not_ignored = std::make_shared<TransferWarningInvalidatedFiles>(TreeOf({"a/z"}));
  const int64_t created = Now();
  Tick(5);

  {
    InvalidatedFilesCollector collector(ignored, not_ignored);
    collector.Apply({z, true});  // there already
    collector.Apply({y, true});  // ignored
    EXPECT_EQ(collector.Finish(), nullptr);
    EXPECT_EQ(not_ignored->GetLastUpdated(), created);
    EXPECT_EQ(ignored->GetLastUpdated(), created);
  }
  {
    InvalidatedFilesCollector collector(ignored, not_ignored);
    collector.Apply({x, true});
    collector.Apply({y, false});
    EXPECT_EQ(collector.Finish(), nullptr);
    EXPECT_EQ(Listing(*not_ignored->GetFilesTree()), Listing(*TreeOf({"a/x", "a/z"})));
    EXPECT_EQ(not_ignored->GetCount(), 2u);
    EXPECT_EQ(not_ignored->GetLastUpdated(), Now());
    EXPECT_EQ(ignored->GetCount(), 0u);
    EXPECT_FALSE(ignored->IsValid()) << "the folder state removes it";
    EXPECT_EQ(ignored->GetLastUpdated(), Now());
  }
}

}  // namespace

}  // namespace zuza
