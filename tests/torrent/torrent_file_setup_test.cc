// A torrent file's construction and download set-up on a real folder: piece
// layout, the repair of an entry's piece count, lazy indexing and the write
// aggregation that the folder's storage asks for.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/run_context.h"
#include "settings/setting_ids.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/torrent_file_fixture.h"

namespace zuza {
namespace {

constexpr int64_t kSetupKiB = 1024;
constexpr int64_t kSetupMiB = 1024 * kSetupKiB;
constexpr int64_t kSetupGiB = 1024 * kSetupMiB;

TEST_F(TorrentFileTest, ConstructionTakesCacheAndSetting) {
  for (const bool prefer : {false, true}) {
    settings_->SetByIndex(kPreferNetOverDiskOperations, prefer);
    RunContext context{SettingsView(g_main_settings)};
    context.set_disk_cache(cache_);
    TestTorrentFile torrent(settings_, context);
    EXPECT_EQ(torrent.prefer_net_over_disk, prefer);
    EXPECT_EQ(torrent.disk_cache, cache_);
    EXPECT_EQ(torrent.flags, TorrentFile::kHasMetadata);
    EXPECT_TRUE(torrent.seeds_only);
    EXPECT_TRUE(torrent.entry_has_hash);
    EXPECT_FALSE(torrent.lazy_indexing);
    EXPECT_EQ(torrent.storage->owner, &torrent);
    EXPECT_EQ(torrent.GetKind(), TorrentKind::kTorrentFile);
  }
  // The context holds the cache weakly: once its owner let go, torrents get
  // none.
  auto gone = std::make_shared<DiskIOCache>();
  RunContext context{SettingsView(g_main_settings)};
  context.set_disk_cache(gone);
  gone.reset();
  TestTorrentFile without(settings_, context);
  EXPECT_EQ(without.disk_cache, nullptr);
}

TEST_F(TorrentFileTest, PieceLayoutFromEntry) {
  const struct {
    const char* path;
    int64_t size;
    uint32_t pieces;
    uint64_t piece_length;
    uint64_t last_length;
    size_t bitmap_bytes;
  } cases[] = {
      {"one", 1000, 1, 1024, 1000, 4},
      {"two", 3000, 2, 2048, 952, 4},
      {"words", 33 * kSetupKiB - 1, 33, 1024, 1023, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto torrent = MakeTorrent(AddFile(c.path, c.size, c.pieces));
    EXPECT_EQ(torrent->piece_length, c.piece_length);
    EXPECT_EQ(torrent->piece_count, c.pieces);
    EXPECT_EQ(torrent->storage->GetPieceLength(c.pieces - 1), c.last_length);
    EXPECT_EQ(torrent->have_bits, std::vector<uint8_t>(c.bitmap_bytes, 0));
    EXPECT_EQ(torrent->piece_states.size(), c.pieces);
    // Every piece, and only those, is wanted and unstarted.
    for (const auto* bits : {&torrent->requestable_bits, &torrent->unstarted_bits}) {
      ASSERT_EQ(bits->size(), c.bitmap_bytes);
      for (uint64_t piece = 0; piece < c.bitmap_bytes * 8; ++piece) {
        EXPECT_EQ(TestPieceBit(*bits, piece), piece < c.pieces) << piece;
      }
    }
  }
}

TEST_F(TorrentFileTest, EmptyFileHasNoPieceState) {
  ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
  auto torrent = MakeTorrent(AddFile("empty", 0, 0, 0, std::nullopt, false, EntryType::kEmpty),
                             BaseTorrentFile::State::kDownload);
  EXPECT_EQ(torrent->piece_length, 1024u);
  EXPECT_TRUE(torrent->have_bits.empty());
  EXPECT_TRUE(torrent->requestable_bits.empty());
  EXPECT_TRUE(torrent->unstarted_bits.empty());
  EXPECT_TRUE(torrent->piece_states.empty());
  EXPECT_EQ(torrent->range_span, 0u);
  EXPECT_TRUE(log.Contains("aggregation=0, range_span=0, piece_size=1024, have=0/0")) << log.Lines().size();
  EXPECT_TRUE(TakePieceReports().empty());
}

TEST_F(TorrentFileTest, RepairsPieceCountTheEntryCannotShow) {
  ScopedLogMask mask(0xFFFFFFFF);
  const struct {
    const char* path;
    uint32_t claimed;
    std::optional<std::vector<uint8_t>> bits;
    uint64_t have;
    const char* inconsistency;  // null: consistent
  } cases[] = {
      {"none_set", 5, std::nullopt, 0, "inconsistent number of pieces (0/5), reset"},
      {"more_set", 2, std::vector<uint8_t>{0x07, 0, 0, 0}, 0, "inconsistent number of pieces (3/2), reset"},
      {"as_claimed", 3, std::vector<uint8_t>{0x15, 0, 0, 0}, 3, nullptr},
      {"complete", 10, std::nullopt, 10, nullptr},
      {"nothing", 0, std::nullopt, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CaptureLog log;
    VavoFileEntry* file = AddFile(c.path, 10 * kSetupKiB, 10, c.claimed, c.bits);
    TakePieceReports();
    auto torrent = MakeTorrent(file);
    EXPECT_EQ(torrent->have_count, c.have);
    EXPECT_EQ(torrent->have_bytes, c.have * 1024);
    if (c.inconsistency) {
      EXPECT_TRUE(log.Contains(c.inconsistency));
      // The live entry, the torrent's copy and the torrent hold nothing; the
      // folder hears the count the entry had.
      EXPECT_EQ(file->have_pieces, 0u);
      EXPECT_EQ(torrent->entry.have_pieces, 0u);
      EXPECT_EQ(TakePieceReports(), std::vector<std::string>{"OnEntryPiecesChanged " + std::string(c.path) + " " +
                                                             std::to_string(c.claimed)});
      for (uint64_t piece = 0; piece < 10; ++piece) {
        EXPECT_FALSE(TestPieceBit(torrent->have_bits, piece));
        EXPECT_TRUE(TestPieceBit(torrent->requestable_bits, piece));
        EXPECT_TRUE(TestPieceBit(torrent->unstarted_bits, piece));
      }
    } else {
      EXPECT_FALSE(log.Contains("inconsistent number of pieces"));
      EXPECT_EQ(file->have_pieces, c.claimed);
      EXPECT_TRUE(TakePieceReports().empty());
    }
  }
}

TEST_F(TorrentFileTest, PresentPiecesAreTheEntrysBits) {
  // Pieces 0 and 19, least significant bit first; the last piece is short.
  const std::vector<uint8_t> bits{0x01, 0x00, 0x08, 0x00};
  auto torrent = MakeTorrent(AddFile("f", 20 * kSetupKiB - 10, 20, 2, bits));
  EXPECT_EQ(torrent->have_bits, bits);
  EXPECT_EQ(torrent->have_count, 2u);
  EXPECT_EQ(torrent->have_bytes, 1024u + 1014u);
  for (uint64_t piece = 0; piece < 20; ++piece) {
    const bool present = piece == 0 || piece == 19;
    EXPECT_NE(TestPieceBit(torrent->requestable_bits, piece), present) << piece;
    EXPECT_NE(TestPieceBit(torrent->unstarted_bits, piece), present) << piece;
  }
}

TEST_F(TorrentFileTest, EntryClaimingMorePiecesThanItsSizeFills) {
  // An entry as a peer may describe it: 10 bytes in 100 pieces, all held.
  auto torrent = MakeTorrent(AddFile("odd", 10, 100, 100));
  EXPECT_EQ(torrent->have_count, 100u);
  EXPECT_EQ(torrent->have_bytes, 10u);
}

TEST_F(TorrentFileTest, LazyIndexing) {
  ScopedLogMask mask(0xFFFFFFFF);
  const struct {
    const char* path;
    bool hashless;
    bool hash_required;
    bool lazy;
    const char* line;  // null: none of the two lines
  } cases[] = {
      {"hashed", false, true, false, nullptr},
      {"hashless", true, true, true, nullptr},
      {"hashless_unneeded", true, false, false,
       "disable lazy indexing as metadata in not required to complete download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CaptureLog log;
    RunContext context{SettingsView(g_main_settings)};
    TestTorrentFile torrent(settings_, context);
    torrent.hash_required = c.hash_required;
    torrent.InitDownload(AddFile(c.path, 4 * kSetupKiB, 4, 0, std::nullopt, c.hashless), controller_, nullptr, nullptr);
    EXPECT_EQ(torrent.lazy_indexing, c.lazy);
    EXPECT_EQ(torrent.entry_has_hash, !c.hashless);
    EXPECT_EQ(torrent.file_hash.size(), c.hashless ? 0u : 20u);
    if (c.line) {
      EXPECT_TRUE(log.Contains(c.line));
    } else {
      EXPECT_FALSE(log.Contains("lazy indexing"));
    }
  }
}

TEST_F(TorrentFileTest, StreamKeepsItsOwnerFile) {
  VavoFileEntry* file = AddFile("b", 2 * kSetupKiB, 2);
  auto of_file = MakeTorrent(file);
  EXPECT_EQ(of_file->owner_entry.state, EntryState::kInvalid);
  auto of_stream = MakeTorrent(AddFile("b/s", 1000, 1, 0, std::nullopt, false, EntryType::kStream));
  EXPECT_EQ(of_stream->owner_entry.GetPath(), "b");
  EXPECT_EQ(of_stream->owner_entry.size, 2 * kSetupKiB);
  EXPECT_EQ(of_stream->owner_entry.node, nullptr);
}

struct SetupAggregationCase {
  const char* name;
  int64_t min_part;  // 0: the local file system
  int64_t max_parts;
  int32_t setting;
  int64_t size;
  uint32_t pieces;
  uint64_t aggregation;
  uint64_t range_span;
};

TEST_F(TorrentFileTest, WriteAggregationAndRangeSpan) {
  ScopedLogMask mask(0xFFFFFFFF);
  const SetupAggregationCase cases[] = {
      {"local, none", 0, 0, 0, 10 * kSetupKiB, 10, 0, 0},
      {"local, under a piece", 0, 0, 512, 10 * kSetupKiB, 10, 512, 1},
      {"local, one piece", 0, 0, 1024, 10 * kSetupKiB, 10, 1024, 1},
      {"local, 2.5 pieces", 0, 0, 2560, 10 * kSetupKiB, 10, 2560, 3},
      {"local, negative", 0, 0, -5, 10 * kSetupKiB, 10, 0, 0},
      // S3: 100 GiB in 5 MiB parts would take 20480 of at most 10000.
      {"s3, 100 GiB", 5 * kSetupMiB, 10000, 0, 100 * kSetupGiB, 102400, 10737419, 11},
      {"s3, small file", 5 * kSetupMiB, 10000, 0, 10 * kSetupMiB, 10, 5 * kSetupMiB, 5},
      {"s3, larger setting", 5 * kSetupMiB, 10000, 8 * kSetupMiB, 10 * kSetupMiB, 10, 8 * kSetupMiB, 8},
      {"azure blob", 32 * kSetupKiB, 10000, 0, 10 * kSetupMiB, 10, 32 * kSetupKiB, 1},
      {"part count only", 1, 4, 0, 10 * kSetupKiB, 10, 2560, 3},
      {"part count only, enough", 1, 100000, 0, 10 * kSetupKiB, 10, 0, 0},
      {"empty file on s3", 5 * kSetupMiB, 10000, 0, 0, 0, 5 * kSetupMiB, 5120},
  };
  for (const SetupAggregationCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedPartLimitsStorage> storage;
    if (c.min_part != 0) storage.emplace(c.min_part, c.max_parts);
    Remake();
    settings_->SetByIndex(kTorrentDiskWriteAggregation, c.setting);
    CaptureLog log;
    VavoFileEntry* file = AddFile("f", c.size, c.pieces, 0, std::nullopt, false,
                                  c.size == 0 ? EntryType::kEmpty : EntryType::kFile);
    auto torrent = MakeTorrent(file);
    EXPECT_EQ(torrent->range_span, c.range_span);
    const std::string line = "aggregation=" + std::to_string(c.aggregation) +
                             ", range_span=" + std::to_string(c.range_span) +
                             ", piece_size=" + std::to_string(torrent->piece_length) + ", have=0/" +
                             std::to_string(c.pieces);
    EXPECT_TRUE(log.Contains(line)) << line;
  }
}

TEST_F(TorrentFileTest, DownloadSetUpDropsPartlyPresentRanges) {
  ScopedLogMask mask(0xFFFFFFFF);
  // Ranges of 4 pieces of 1 KiB: [0, 4) whole, [4, 8) and [8, 10) in part.
  settings_->SetByIndex(kTorrentDiskWriteAggregation, 4096);
  const std::vector<uint8_t> bits{0x3F, 0x01, 0, 0};
  VavoFileEntry* file = AddFile("ranges", 10 * kSetupKiB, 10, 7, bits);
  TakePieceReports();
  CaptureLog log;
  auto torrent = MakeTorrent(file);
  EXPECT_EQ(torrent->range_span, 4u);
  EXPECT_EQ(torrent->have_count, 4u);
  EXPECT_EQ(torrent->have_bytes, 4u * 1024);
  for (uint64_t piece = 0; piece < 10; ++piece) {
    EXPECT_EQ(TestPieceBit(torrent->have_bits, piece), piece < 4) << piece;
    EXPECT_NE(TestPieceBit(torrent->unstarted_bits, piece), piece < 4) << piece;
  }
  for (const char* line : {"CheckRangeConsistency - removing 4/4", "CheckRangeConsistency - removing 4/5",
                           "CheckRangeConsistency - removing 8/8", "CheckRangeConsistency - removed 3, current have 4",
                           "aggregation=4096, range_span=4, piece_size=1024, have=4/10"}) {
    EXPECT_TRUE(log.Contains(line)) << line;
  }
  // The folder's entry follows.
  EXPECT_EQ(file->have_pieces, 4u);
}

}  // namespace
}  // namespace zuza
