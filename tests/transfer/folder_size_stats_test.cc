// The folder's size counters: what each entry adds, how a change of held
// pieces moves them, and their saved form.

#include "transfer/folder_size_stats.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "transfer/saved_entry.h"

namespace zuza {

namespace {

using Pair = std::pair<uint64_t, uint32_t>;
// The seven counters in saving order: tree, total, selected, current,
// payload, unsynced, ever synced.
using Counters = std::array<Pair, 7>;

constexpr uint32_t kSelected = VavoFileEntry::kSelectedForDl;
constexpr uint64_t k2Pow62 = uint64_t{1} << 62;

Counters Read(const FolderSizeStats& stats) {
  const FolderSizeCounter* all[] = {&stats.TreeSize(),           &stats.TotalFolderSize(),
                                    &stats.SelectedSizeOnPeer(), &stats.CurrentSizeOnDisk(),
                                    &stats.PayloadSizeOnDisk(),  &stats.UnsyncedSizeOnPeer(),
                                    &stats.EverSyncedSizeOnPeer()};
  Counters counters;
  for (size_t i = 0; i < counters.size(); ++i) counters[i] = {all[i]->GetSize(), all[i]->GetFiles()};
  return counters;
}

std::string CountersText(const Counters& counters) {
  std::string text;
  for (const Pair& p : counters) text += "(" + std::to_string(p.first) + "," + std::to_string(p.second) + ")";
  return text;
}

struct Shape {
  EntryType type = EntryType::kFile;
  int64_t size = 1000;
  uint32_t total_pieces = 4;
  uint32_t have_pieces = 4;
  uint32_t flags = kSelected;
  EntryState state = EntryState::kCreated;
};

// A free-standing entry: no parent chain to check.
VavoFileEntry Make(const Shape& shape) {
  VavoFileEntry entry;
  entry.state = shape.state;
  entry.type = shape.type;
  entry.size = shape.size;
  entry.total_pieces = shape.total_pieces;
  entry.have_pieces = shape.have_pieces;
  entry.flags = shape.flags;
  return entry;
}

std::string SavedStats(const FolderSizeStats& stats) {
  VavoSerializer out;
  out.AppendRaw("d");
  stats.Save(out);
  out.AppendRaw("e");
  ByteVector bytes;
  EXPECT_EQ(out.CopyTo(&bytes), 0);
  return std::string(bytes.begin(), bytes.end());
}

FolderSizeStats Loaded(const std::string& bytes) {
  FolderSizeStats stats;
  stats.Load(ParseDict(bytes));
  return stats;
}

TEST(FolderSizeStats, EachKindOfEntryCountsWhereItBelongs) {
  const Pair file{1000, 1};
  const Pair none{0, 0};
  const struct Case {
    const char* what;
    Shape shape;
    bool skip_selection;
    bool held_by_peer;
    bool counted;
    Counters expected;
  } cases[] = {
      {"folder", {EntryType::kFolder, 4096, 0, 0}, false, false, false, {{{4096, 1}}}},
      {"symlink", {EntryType::kSymlink, 12, 0, 0}, false, false, false, {{{12, 1}}}},
      {"stream", {.type = EntryType::kStream}, false, false, false, {{file}}},
      {"ignored file", {.flags = kSelected | VavoFileEntry::kIgnored}, false, false, false, {{file}}},
      {"deleted file", {.state = EntryState::kDeleted}, false, false, false, {{file}}},
      {"present file no peer holds", {}, false, false, true, {{file, file, file, file, file, file, none}}},
      {"present file a peer holds", {}, false, true, true, {{file, file, file, file, file, none, none}}},
      {"present empty file",
       {EntryType::kEmpty, 0, 0, 0, kSelected | VavoFileEntry::kExistsOnDisk},
       false,
       false,
       true,
       {{{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, none, none}}},
      {"3 of 4 pieces", {.have_pieces = 3}, false, false, true, {{file, file, file, {750, 0}}}},
      {"no pieces known yet", {.total_pieces = 0, .have_pieces = 0}, false, false, true, {{file, file, file}}},
      {"selection skipped", {}, true, false, true, {{file, file}}},
      {"not selected", {.flags = 0}, false, false, true, {{file, file}}},
      {"ever had a remote copy",
       {.flags = VavoFileEntry::kEverHadRemoteCopy},
       false,
       false,
       true,
       {{file, file, none, none, none, none, file}}},
      // size × held pieces does not fit in 64 bits.
      {"huge file partly held",
       {EntryType::kFile, static_cast<int64_t>(k2Pow62), 1000, 999},
       false,
       false,
       true,
       {{{k2Pow62, 1}, {k2Pow62, 1}, {k2Pow62, 1}, {4607074332408960516u, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FolderSizeStats stats;
    EXPECT_EQ(stats.AddEntry(Make(c.shape), c.skip_selection, c.held_by_peer), c.counted);
    EXPECT_EQ(CountersText(Read(stats)), CountersText(c.expected));
  }
}

TEST(FolderSizeStats, FilesUnderADeletedFolderCountInTheTreeOnly) {
  VavoFileEntryTree tree(TestHashProvider(), '/');
  tree.CreateRoot("/data/f");
  auto add = [&](const char* path, EntryType type, EntryState state) {
    VavoFileEntry entry = Make({.type = type, .state = state});
    entry.GetOrCreateLocation().path = PathVector(path);
    return tree.AddEntry(entry);
  };
  add("gone", EntryType::kFolder, EntryState::kDeleted);
  add("live", EntryType::kFolder, EntryState::kCreated);
  const VavoFileEntry* orphan = add("gone/f", EntryType::kFile, EntryState::kCreated);
  const VavoFileEntry* kept = add("live/f", EntryType::kFile, EntryState::kCreated);
  ASSERT_NE(orphan, nullptr);
  ASSERT_NE(kept, nullptr);

  FolderSizeStats stats;
  EXPECT_FALSE(stats.AddEntry(*orphan, false, false));
  EXPECT_EQ(CountersText(Read(stats)), CountersText({{{1000, 1}}}));
  EXPECT_TRUE(stats.AddEntry(*kept, false, false));
  EXPECT_EQ(stats.TotalFolderSize().GetFiles(), 1u);
  EXPECT_EQ(stats.TreeSize().GetFiles(), 2u);
}

TEST(FolderSizeStats, CompletingAFileCountsItOnDisk) {
  const struct Case {
    int64_t size;
    uint32_t total_pieces;
  } cases[] = {{1000, 4}, {static_cast<int64_t>(k2Pow62), 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const auto size = static_cast<uint64_t>(c.size);
    VavoFileEntry entry = Make({.size = c.size, .total_pieces = c.total_pieces, .have_pieces = c.total_pieces - 1});
    FolderSizeStats stats;
    stats.AddEntry(entry, false, false);
    entry.have_pieces = c.total_pieces;
    EXPECT_TRUE(stats.UpdateHavePieces(entry, c.total_pieces - 1));
    // The partial share comes off exactly: the whole size remains.
    EXPECT_EQ(CountersText(Read(stats)),
              CountersText({{{size, 1}, {size, 1}, {size, 1}, {size, 1}, {size, 1}}}));
  }
}

TEST(FolderSizeStats, ADownloadNotCountedYetIsCountedSelected) {
  VavoFileEntry entry = Make({.have_pieces = 3});
  FolderSizeStats stats;
  EXPECT_TRUE(stats.UpdateHavePieces(entry, 2));
  EXPECT_EQ(CountersText(Read(stats)), CountersText({{{0, 0}, {0, 0}, {1000, 1}, {750, 0}}}));
}

TEST(FolderSizeStats, AFileThatStopsBeingCompleteLeavesTheDiskCounters) {
  VavoFileEntry entry = Make({});
  FolderSizeStats stats;
  stats.AddEntry(entry, false, false);
  entry.have_pieces = 2;
  EXPECT_TRUE(stats.UpdateHavePieces(entry, 4));
  EXPECT_EQ(stats.CurrentSizeOnDisk().GetSize(), 500u);
  EXPECT_EQ(stats.CurrentSizeOnDisk().GetFiles(), 0u);
  EXPECT_EQ(stats.PayloadSizeOnDisk(), FolderSizeCounter());

  // On a record that never counted it, nothing drops below zero.
  FolderSizeStats fresh;
  EXPECT_TRUE(fresh.UpdateHavePieces(entry, 4));
  EXPECT_EQ(fresh.CurrentSizeOnDisk().GetFiles(), 0u);
  EXPECT_EQ(fresh.PayloadSizeOnDisk(), FolderSizeCounter());
}

TEST(FolderSizeStats, HavePiecesOfEntriesItDoesNotTrackChangeNothing) {
  const struct Case {
    const char* what;
    Shape shape;
    std::optional<uint32_t> old_have;
  } cases[] = {
      {"old count unknown", {.have_pieces = 3}, std::nullopt},
      {"empty file", {EntryType::kEmpty, 0, 0, 0, kSelected | VavoFileEntry::kExistsOnDisk}, 0},
      {"stream", {.type = EntryType::kStream, .have_pieces = 3}, 2},
      {"not selected", {.have_pieces = 3, .flags = 0}, 2},
      {"deleted", {.have_pieces = 3, .state = EntryState::kDeleted}, 2},
      {"no pieces known", {.total_pieces = 0, .have_pieces = 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FolderSizeStats stats;
    stats.AddEntry(Make({.have_pieces = 1}), false, false);
    const FolderSizeStats before = stats;
    EXPECT_FALSE(stats.UpdateHavePieces(Make(c.shape), c.old_have));
    EXPECT_EQ(stats, before);
  }
}

// One of each kind, so that every counter differs from the others.
FolderSizeStats Sample() {
  FolderSizeStats stats;
  stats.AddEntry(Make({EntryType::kFolder, 7, 0, 0}), false, false);
  stats.AddEntry(Make({.size = 1000}), false, false);
  stats.AddEntry(Make({.size = 200, .total_pieces = 2, .have_pieces = 1}), false, false);
  stats.AddEntry(Make({.size = 30, .flags = VavoFileEntry::kEverHadRemoteCopy}), false, false);
  stats.AddEntry(Make({.size = 4, .flags = kSelected | VavoFileEntry::kEverHadRemoteCopy}), false, true);
  return stats;
}

TEST(FolderSizeStats, SavesFourteenKeysInCounterOrder) {
  EXPECT_EQ(SavedStats(Sample()),
            "d"
            "13:treeSize_sizei1241e14:treeSize_filesi5e"
            "20:totalFolderSize_sizei1234e21:totalFolderSize_filesi4e"
            "23:selectedSizeOnPeer_sizei1204e24:selectedSizeOnPeer_filesi3e"
            "22:currentSizeOnDisk_sizei1104e23:currentSizeOnDisk_filesi2e"
            "22:payloadSizeOnDisk_sizei1004e23:payloadSizeOnDisk_filesi2e"
            "23:unsyncedSizeOnPeer_sizei1000e24:unsyncedSizeOnPeer_filesi1e"
            "25:everSyncedSizeOnPeer_sizei34e26:everSyncedSizeOnPeer_filesi2e"
            "e");
}

TEST(FolderSizeStats, LoadsWhatItSaved) {
  EXPECT_EQ(Loaded(SavedStats(Sample())), Sample());
  // Sizes past 2^63 survive too.
  FolderSizeStats huge;
  for (int i = 0; i < 3; ++i) huge.AddEntry(Make({.size = static_cast<int64_t>(k2Pow62)}), false, false);
  ASSERT_EQ(huge.PayloadSizeOnDisk().GetSize(), 3 * k2Pow62);
  EXPECT_EQ(Loaded(SavedStats(huge)), huge);
}

TEST(FolderSizeStats, LoadTakesMissingOrOddValuesAsZero) {
  const struct Case {
    const char* saved;
    Pair tree;
  } cases[] = {
      {"de", {0, 0}},
      {"d5:other3:abce", {0, 0}},
      {"d13:treeSize_size3:abc14:treeSize_files2:12e", {0, 0}},
      {"d13:treeSize_sizei9e14:treeSize_filesi4294967297ee", {9, 1}},
      {"d14:treeSize_filesi-1ee", {0, UINT32_MAX}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    // Every counter is replaced, not added to.
    FolderSizeStats stats = Sample();
    stats.Load(ParseDict(c.saved));
    EXPECT_EQ(CountersText(Read(stats)), CountersText({{c.tree}}));
  }
}

}  // namespace

}  // namespace zuza
