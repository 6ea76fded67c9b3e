// The entry's piece state and the download decisions taken from it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/test_now.h"

namespace zuza {

namespace {

constexpr int64_t kEarlier = 1600000000;

// A created, selected file in no tree.
VavoFileEntry File(int64_t size, uint32_t total_pieces, uint32_t have_pieces = 0) {
  VavoFileEntry entry;
  entry.state = EntryState::kCreated;
  entry.type = EntryType::kFile;
  entry.size = size;
  entry.total_pieces = total_pieces;
  entry.have_pieces = have_pieces;
  entry.have_time = kEarlier;
  entry.file_hash.Assign(ByteVector(20, 0xcd));
  entry.GetOrCreateLocation().path = PathVector("d/f");
  entry.SetFlag(VavoFileEntry::kChanged, false);
  return entry;
}

ByteVector Bitfield(const VavoFileEntry& entry) {
  return entry.GetExtra() ? entry.GetExtra()->have_bitfield : ByteVector();
}

class EntryPiecesTest : public ::testing::Test {
 protected:
  EntryPiecesTest() {
    CachedWallClockSeconds = kNow;
    tree_.CreateRoot("/data/f");
    RegisterSettings(root_settings_.get());
  }

  // The tree's entry at path: created, selected, and where it is a folder,
  // present on disk.
  VavoFileEntry* Add(const char* path, EntryType type, int64_t size = 0, uint32_t total_pieces = 0) {
    VavoFileEntry entry;
    entry.state = EntryState::kCreated;
    entry.type = type;
    entry.size = size;
    entry.total_pieces = total_pieces;
    entry.file_hash.Assign(ByteVector(20, 0xcd));
    if (type == EntryType::kFolder) entry.SetFlag(VavoFileEntry::kExistsOnDisk, true);
    entry.GetOrCreateLocation().path = PathVector(path);
    VavoFileEntry* added = tree_.AddEntry(entry);
    EXPECT_NE(added, nullptr) << path;
    return added;
  }

  void PreferNet(bool on) { folder_settings_->SetByIndex<bool>(kPreferNetOverDiskOperations, on); }

  FakeClock clock_;
  VavoFileEntryTree tree_{TestHashProvider(), '/'};
  std::shared_ptr<TransferSettings> root_settings_ = std::make_shared<TransferSettings>(nullptr);
  std::shared_ptr<TransferSettings> folder_settings_ = std::make_shared<TransferSettings>(root_settings_);
};

TEST_F(EntryPiecesTest, UpdateHavePiecesStoresTheCountAndSizesTheBitfield) {
  const ByteVector old_bits(8, 0x0f);
  ByteVector given(12, 0);
  given[0] = 0x1f;
  given[11] = 0xff;  // past the 40 pieces: not taken
  ByteVector expected_bits(8, 0);
  expected_bits[0] = 0x1f;
  ByteVector short_given(1, 0x07);
  ByteVector expected_short(8, 0);
  expected_short[0] = 0x07;

  struct Case {
    const char* what;
    uint32_t have_before;
    uint32_t count;
    std::optional<ByteVector> given;
    ByteVector bits_after;
  };
  const Case cases[] = {
      {"partial with bytes: two words", 0, 5, given, expected_bits},
      {"partial without bytes keeps the bitfield", 2, 5, std::nullopt, old_bits},
      {"every piece empties the bitfield", 5, 40, given, {}},
      {"more than every piece too", 5, 41, std::nullopt, {}},
      {"back to none empties it", 5, 0, std::nullopt, {}},
      {"fewer bytes than pieces: the rest are not held", 0, 3, short_given, expected_short},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VavoFileEntry entry = File(40 * 16384, 40, c.have_before);
    entry.GetOrCreateExtra().have_bitfield = old_bits;
    std::optional<std::span<const uint8_t>> bytes;
    if (c.given) bytes = std::span<const uint8_t>(*c.given);

    EXPECT_TRUE(entry.UpdateHavePieces(c.count, bytes));
    EXPECT_EQ(entry.have_pieces, c.count);
    EXPECT_EQ(entry.have_time, kNow);
    EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kChanged));
    EXPECT_EQ(Bitfield(entry).ToString(), c.bits_after.ToString());
  }
}

TEST_F(EntryPiecesTest, UpdateHavePiecesRefusesAnItemThatIsNotLiveAndSelected) {
  struct Case {
    const char* what;
    EntryState state;
    bool selected;
    const char* logged;
  };
  const Case cases[] = {
      {"unselected", EntryState::kCreated, false, "state: 1, selected: 0"},
      {"deleted", EntryState::kDeleted, true, "state: 2, selected: 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VavoFileEntry entry = File(4096, 4, 1);
    entry.state = c.state;
    entry.SetFlag(VavoFileEntry::kSelectedForDl, c.selected);
    CaptureLog log;
    EXPECT_FALSE(entry.UpdateHavePieces(3, std::nullopt));
    EXPECT_EQ(entry.have_pieces, 1u);
    EXPECT_EQ(entry.have_time, kEarlier);
    EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kChanged));
    EXPECT_TRUE(log.Contains("Won't update pieces to (3) for file \"d/f\", " + std::string(c.logged)));
  }
}

TEST_F(EntryPiecesTest, UpdateHavePiecesWithNothingNewOnlyTouchesTheTime) {
  VavoFileEntry none = File(4096, 4, 0);
  // A count of 0 is taken whatever the selection.
  none.SetFlag(VavoFileEntry::kSelectedForDl, false);
  EXPECT_FALSE(none.UpdateHavePieces(0, std::nullopt));
  EXPECT_EQ(none.have_time, kNow);
  EXPECT_FALSE(none.HasFlag(VavoFileEntry::kChanged));

  VavoFileEntry same = File(4096, 4, 2);
  EXPECT_FALSE(same.UpdateHavePieces(2, std::nullopt));
  EXPECT_EQ(same.have_time, kEarlier);
  EXPECT_FALSE(same.HasFlag(VavoFileEntry::kChanged));
}

TEST_F(EntryPiecesTest, AStreamFollowsTheSelectionOfItsFile) {
  VavoFileEntry* file = Add("f", EntryType::kFile, 4096, 4);
  VavoFileEntry* stream = Add("f/s", EntryType::kStream, 4096, 4);
  stream->SetFlag(VavoFileEntry::kSelectedForDl, false);
  CaptureLog log;
  EXPECT_TRUE(stream->UpdateHavePieces(1, std::nullopt));

  file->SetFlag(VavoFileEntry::kSelectedForDl, false);
  stream->SetFlag(VavoFileEntry::kSelectedForDl, true);
  EXPECT_FALSE(stream->UpdateHavePieces(2, std::nullopt));
  EXPECT_TRUE(log.Contains("state: 1, selected: 0"));
}

TEST_F(EntryPiecesTest, OnlyAnEntryInATreeLogsTheUpdateAndMarksItsNode) {
  VavoFileEntry* bound = Add("f", EntryType::kFile, 4096, 4);
  bound->node->SetChanged(false);
  VavoFileEntry free = File(4096, 4);
  CaptureLog log;
  EXPECT_TRUE(free.UpdateHavePieces(2, std::nullopt));
  EXPECT_TRUE(log.Lines().empty());

  EXPECT_TRUE(bound->UpdateHavePieces(2, std::nullopt));
  EXPECT_TRUE(log.Contains("Update have pieces for entry \"/data/f/f\", was: 0, now: 2"));
  EXPECT_NE(bound->node->GetFlags() & VavoNode::kNodeChanged, 0);
}

TEST_F(EntryPiecesTest, SetHavePiecesAtStoresTheCountWithItsTime) {
  VavoFileEntry* entry = Add("f", EntryType::kFile, 4096, 4);
  entry->GetOrCreateExtra().have_bitfield = ByteVector(4, 0x01);
  entry->SetFlag(VavoFileEntry::kChanged, false);
  entry->node->SetChanged(false);

  EXPECT_TRUE(entry->SetHavePiecesAt(3, 1234));
  EXPECT_EQ(entry->have_pieces, 3u);
  EXPECT_EQ(entry->have_time, 1234);
  EXPECT_NE(entry->node->GetFlags() & VavoNode::kNodeChanged, 0);
  EXPECT_FALSE(entry->HasFlag(VavoFileEntry::kChanged));
  EXPECT_EQ(Bitfield(*entry), ByteVector(4, 0x01));

  EXPECT_FALSE(entry->SetHavePiecesAt(3, 99)) << "the same count";
  EXPECT_EQ(entry->have_time, 1234);
  EXPECT_TRUE(entry->SetHavePiecesAt(0, std::nullopt));
  EXPECT_EQ(entry->have_time, kNow);

  entry->have_time = kEarlier;
  EXPECT_FALSE(entry->SetHavePiecesAt(0, 55)) << "none before and none now only stamps the time";
  EXPECT_EQ(entry->have_time, 55);
}

TEST_F(EntryPiecesTest, ExistingOnDiskMeansEveryPieceForAnItemWithContent) {
  VavoFileEntry file = File(4096, 4);
  file.SetExistsOnDisk(true);
  EXPECT_EQ(file.have_pieces, 4u);
  EXPECT_FALSE(file.HasFlag(VavoFileEntry::kExistsOnDisk));
  file.SetExistsOnDisk(false);
  EXPECT_EQ(file.have_pieces, 0u);

  VavoFileEntry folder;
  folder.type = EntryType::kFolder;
  folder.SetFlag(VavoFileEntry::kChanged, false);
  folder.SetExistsOnDisk(false);
  EXPECT_FALSE(folder.HasFlag(VavoFileEntry::kChanged)) << "unchanged";
  folder.SetExistsOnDisk(true);
  EXPECT_TRUE(folder.HasFlag(VavoFileEntry::kExistsOnDisk));
  EXPECT_TRUE(folder.HasFlag(VavoFileEntry::kChanged));
}

TEST_F(EntryPiecesTest, AFinishedDownloadHoldsEveryPiece) {
  VavoFileEntry entry = File(4096, 4, 1);
  entry.SetFlag(VavoFileEntry::kPlaceholder, true);
  entry.GetOrCreateExtra().have_bitfield = ByteVector(4, 0x01);
  CaptureLog log;
  entry.OnDownloadFinished();
  EXPECT_EQ(entry.have_pieces, 4u);
  EXPECT_EQ(entry.have_time, kNow);
  EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kPlaceholder));
  EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kChanged));
  EXPECT_EQ(Bitfield(entry), ByteVector(4, 0x01)) << "left to the caller";
  EXPECT_TRUE(log.Contains("Finished downloading file \"d/f\""));

  entry.have_time = kEarlier;
  entry.OnDownloadFinished();
  EXPECT_EQ(entry.have_time, kEarlier) << "nothing new";
}

TEST_F(EntryPiecesTest, InvalidatingAnItemWithContentDropsWhatIsHeld) {
  VavoFileEntry file = File(4096, 4, 2);
  file.GetOrCreateExtra().have_bitfield = ByteVector(4, 0x03);
  file.GetOrCreatePVInfo() = VavoFileEntry::PVInfo(EntryType::kFile, 4096, 100);
  file.Invalidate(true);
  EXPECT_TRUE(file.HasFlag(VavoFileEntry::kInvalidated));
  EXPECT_EQ(file.have_pieces, 0u);
  EXPECT_EQ(file.have_time, kNow);
  EXPECT_TRUE(Bitfield(file).empty());
  EXPECT_EQ(file.GetPVInfo().type, EntryType::kUnknown);

  VavoFileEntry kept = File(4096, 4, 2);
  kept.Invalidate(false);
  EXPECT_EQ(kept.have_pieces, 2u);
  EXPECT_TRUE(kept.HasFlag(VavoFileEntry::kChanged));

  VavoFileEntry empty = File(0, 0);
  empty.GetOrCreatePVInfo() = VavoFileEntry::PVInfo(EntryType::kFile, 0, 100);
  empty.Invalidate(true);
  EXPECT_TRUE(empty.HasFlag(VavoFileEntry::kInvalidated));
  EXPECT_EQ(empty.GetPVInfo().type, EntryType::kFile);
}

TEST_F(EntryPiecesTest, HasPieceOfAPresentItemIsAlwaysTrueElseTheBitfieldSays) {
  VavoFileEntry complete = File(4096, 4, 4);
  VavoFileEntry ignored = File(4096, 4, 4);
  ignored.SetFlag(VavoFileEntry::kIgnored, true);
  ignored.GetOrCreateExtra().have_bitfield = ByteVector(4, 0x04);
  VavoFileEntry partial = File(4096, 4, 1);
  partial.GetOrCreateExtra().have_bitfield = ByteVector(4, 0x04);
  VavoFileEntry unrecorded = File(4096, 4, 1);
  struct Case {
    const char* what;
    const VavoFileEntry& entry;
    uint32_t index;
    bool has;
  };
  const Case cases[] = {
      {"complete", complete, 3, true},
      {"complete, beyond its pieces", complete, 1000, true},
      {"partial, recorded", partial, 2, true},
      {"partial, not recorded", partial, 1, false},
      {"partial, past the bitfield", partial, 32, false},
      {"ignored goes by its bitfield", ignored, 2, true},
      {"ignored goes by its bitfield", ignored, 3, false},
      {"partial without bitfield", unrecorded, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.entry.HasPiece(c.index), c.has) << c.what << " " << c.index;
}

TEST_F(EntryPiecesTest, UnwrittenBytesFromTheHeldCountOrTheHighestHeldPiece) {
  struct Case {
    const char* what;
    int64_t size;
    uint32_t total;
    uint32_t have;
    ByteVector bits;
    uint32_t extra_flags;
    int64_t unwritten;
  };
  const Case cases[] = {
      {"one of four held", 4096, 4, 1, {}, 0, 3072},
      {"only piece 2 recorded", 4096, 4, 1, ByteVector{0x04, 0, 0, 0}, 0, 2048},
      {"only piece 0 recorded", 4096, 4, 1, ByteVector{0x01, 0, 0, 0}, 0, 4096},
      {"1024-byte pieces for 3000 bytes in 4", 3000, 4, 2, {}, 0, 952},
      {"16384-byte pieces for 40000 bytes in 3", 40000, 3, 2, {}, 0, 7232},
      {"complete", 4096, 4, 4, {}, 0, 0},
      {"pending with every piece is not below 0", 3000, 4, 4, {}, VavoFileEntry::kPendingDiskOperation, 0},
      {"empty", 0, 0, 0, {}, 0, 0},
  };
  for (const Case& c : cases) {
    VavoFileEntry entry = File(c.size, c.total, c.have);
    entry.flags |= c.extra_flags;
    if (!c.bits.empty()) entry.GetOrCreateExtra().have_bitfield = c.bits;
    EXPECT_EQ(entry.GetUnwrittenBytes(), c.unwritten) << c.what;
  }

  VavoFileEntry deleted = File(4096, 4, 1);
  deleted.state = EntryState::kDeleted;
  EXPECT_EQ(deleted.GetUnwrittenBytes(), 0);
  VavoFileEntry* folder = Add("d", EntryType::kFolder);
  VavoFileEntry* under_file = Add("f", EntryType::kFile, 4096, 4);
  VavoFileEntry* misplaced = Add("f/x", EntryType::kFile, 4096, 4);
  EXPECT_EQ(folder->GetUnwrittenBytes(), 0);
  EXPECT_EQ(under_file->GetUnwrittenBytes(), 4096);
  EXPECT_EQ(misplaced->GetUnwrittenBytes(), 0) << "not live under a file";
}

TEST_F(EntryPiecesTest, ADownloadWithoutContentHashWaitsForTheIndexOrTheLocalCopy) {
  struct Case {
    const char* what;
    bool has_hash;
    bool waiting;
    bool has_record;
    bool prefer_net;
    bool deferred;
  };
  const Case cases[] = {
      {"hash known", true, true, true, false, false},
      {"waiting for the index", false, true, false, true, true},
      {"local copy checked first", false, false, true, false, true},
      {"peers preferred over the local copy", false, false, true, true, false},
      {"nothing to wait for", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreferNet(c.prefer_net);
    VavoFileEntry entry = File(4096, 4);
    if (!c.has_hash) entry.file_hash = EntryHash();
    entry.SetFlag(VavoFileEntry::kWaitingFullIndexFromRemote, c.waiting);
    if (c.has_record) entry.GetOrCreatePVInfo() = VavoFileEntry::PVInfo(EntryType::kFile, 4096, 100);
    EXPECT_EQ(entry.IsDownloadDeferred(*folder_settings_), c.deferred);
    EXPECT_EQ(entry.IsReadyForDownload(*folder_settings_), !c.deferred);
    EXPECT_EQ(entry.NeedsDownload(*folder_settings_), true) << "deferred, or ready and incomplete";
  }
}

TEST_F(EntryPiecesTest, ReadyForDownloadLooksAtTheItemAndItsParent) {
  VavoFileEntry* folder = Add("d", EntryType::kFolder);
  VavoFileEntry* file = Add("d/f", EntryType::kFile, 4096, 4);
  VavoFileEntry* top = Add("t", EntryType::kFile, 4096, 4);
  VavoFileEntry* stream = Add("t/s", EntryType::kStream, 4096, 4);
  const TransferSettings& settings = *folder_settings_;
  EXPECT_TRUE(file->IsReadyForDownload(settings));
  EXPECT_TRUE(file->NeedsDownload(settings));
  EXPECT_TRUE(top->IsReadyForDownload(settings)) << "no parent entry";
  EXPECT_FALSE(stream->IsReadyForDownload(settings)) << "its file is not here yet";
  top->have_pieces = 4;
  EXPECT_TRUE(stream->IsReadyForDownload(settings));
  EXPECT_FALSE(stream->NeedsDownload(settings)) << "streams are not counted";

  struct Change {
    const char* what;
    VavoFileEntry* entry;
    uint32_t flag;
  };
  const Change changes[] = {
      {"invalidated", file, VavoFileEntry::kInvalidated},
      {"ignored", file, VavoFileEntry::kIgnored},
      {"forced update", file, VavoFileEntry::kForceUpdate},
      {"folder pending a disk operation", folder, VavoFileEntry::kPendingDiskOperation},
      {"folder invalidated", folder, VavoFileEntry::kInvalidated},
      {"folder placeholder", folder, VavoFileEntry::kPlaceholder},
  };
  for (const Change& c : changes) {
    c.entry->SetFlag(c.flag, true);
    EXPECT_FALSE(file->IsReadyForDownload(settings)) << c.what;
    EXPECT_FALSE(file->NeedsDownload(settings)) << c.what;
    c.entry->SetFlag(c.flag, false);
  }
  file->SetFlag(VavoFileEntry::kSelectedForDl, false);
  EXPECT_FALSE(file->IsReadyForDownload(settings)) << "not selected";
  file->SetFlag(VavoFileEntry::kSelectedForDl, true);
  folder->state = EntryState::kDeleted;
  EXPECT_FALSE(file->IsReadyForDownload(settings)) << "the folder is gone";
  folder->state = EntryState::kCreated;

  file->have_pieces = 4;
  EXPECT_TRUE(file->IsReadyForDownload(settings));
  EXPECT_FALSE(file->NeedsDownload(settings)) << "complete";
  file->size = 0;
  EXPECT_FALSE(file->IsReadyForDownload(settings)) << "no content";
}

TEST_F(EntryPiecesTest, AvailableFromMeansAFileStillWantedAndLackingPieces) {
  VavoFileEntry* file = Add("f", EntryType::kFile, 4096, 4);
  VavoFileEntry* stream = Add("f/s", EntryType::kStream, 4096, 4);
  VavoFileEntry* folder = Add("d", EntryType::kFolder);
  const TransferSettings& settings = *folder_settings_;
  EXPECT_TRUE(file->IsAvailableFrom(settings));
  file->have_pieces = 3;
  EXPECT_TRUE(file->IsAvailableFrom(settings));
  EXPECT_FALSE(stream->IsAvailableFrom(settings)) << "file entries only";
  EXPECT_FALSE(folder->IsAvailableFrom(settings));

  file->have_pieces = 4;
  EXPECT_FALSE(file->IsAvailableFrom(settings)) << "complete";
  file->have_pieces = 0;
  file->SetFlag(VavoFileEntry::kSelectedForDl, false);
  EXPECT_FALSE(file->IsAvailableFrom(settings)) << "not wanted";
  file->SetFlag(VavoFileEntry::kSelectedForDl, true);
  file->file_hash = EntryHash();
  file->SetFlag(VavoFileEntry::kWaitingFullIndexFromRemote, true);
  EXPECT_TRUE(file->NeedsDownload(settings));
  EXPECT_FALSE(file->IsAvailableFrom(settings)) << "deferred: nothing to receive yet";
}

TEST_F(EntryPiecesTest, ThePostDownloadMarkStaysWithItsEntry) {
  VavoFileEntry* file = Add("f", EntryType::kFile, 4096, 4);
  file->post_download_pending = true;
  VavoFileEntry copy(*file);
  EXPECT_FALSE(copy.post_download_pending);
  copy.post_download_pending = true;
  file->post_download_pending = false;
  copy = *file;
  EXPECT_TRUE(copy.post_download_pending) << "assignment keeps the target's own mark";
}

}  // namespace

}  // namespace zuza
