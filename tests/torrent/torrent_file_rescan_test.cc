// Rechecking a torrent's download file: every window read back on the disk
// threads and hashed on the worker pool, the pieces that match made present
// where they lie, and the ranges left partly present dropped afterwards.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "entry_errors/file_entry_error.h"
#include "jobs/job_activity_report.h"
#include "support/capture_log.h"
#include "torrent/hashed_torrent_fixture.h"

namespace zuza {
namespace {

using RescanTest = HashedTorrentTest;
using CloudRescanTest = CloudHashedTorrentTest;

TEST_F(RescanTest, DownloadFileHoldingEveryPieceFindsThemInPlace) {
  const struct {
    const char* name;
    bool has_metadata;
    bool hash_required;
    BaseTorrentFile::State expected;
  } cases[] = {
      {"metadata present", true, true, State::kPostDownloadWork},
      {"metadata not required", false, false, State::kPostDownloadWork},
      // Every piece is there, but the file cannot be finished before its
      // metadata arrives.
      {"metadata missing and required", false, true, State::kDownload},
  };
  const std::string data = FileData();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestTorrentFile> torrent = MakeHashedTorrent(c.name);
    PlaceSuffix(*torrent, data, kFileSize);
    OnCore([&] {
      if (!c.has_metadata) torrent->flags &= static_cast<uint8_t>(~TorrentFile::kHasMetadata);
      torrent->hash_required = c.hash_required;
    });
    CaptureLog log;
    Recheck(*torrent);
    OnCore([&] { EXPECT_EQ(torrent->state, c.expected); });
    if (c.expected == State::kPostDownloadWork) {
      // The post-download work follows on its own.
      EXPECT_TRUE(log.WaitFor(": torrent finished "));
    }
    EXPECT_EQ(Present(*torrent), (std::vector<uint64_t>{0, 1, 2, 3}));
    for (uint64_t piece = 0; piece < kPieces; ++piece) {
      EXPECT_EQ(CountLines(log, "]: checknextpiece: valid piece " + std::to_string(piece)), 1u) << piece;
    }
    EXPECT_EQ(CountLines(log, "]: performing full rescan for file \"" + SuffixPath(*torrent) + "\" (suffix)"), 1u);
    OnCore([&] {
      EXPECT_EQ(torrent->have_bytes, kFileSize);
      EXPECT_EQ(torrent->error, nullptr);
      EXPECT_EQ(torrent->rescan.on_done, nullptr);
    });
    // The pass told the folder how far it got, lest it look stuck.
    OnCore([&] {
      EXPECT_EQ(activity_monitor_->BuildReport().GetRows().at(Worker::Job::kRecheckingFile).info,
                DescribeJobWithOffset(torrent->name, static_cast<int64_t>(kFileSize)));
    });
    // Nothing was written: the data already lay in place, and a finished
    // file is what the post-download job put at the final name.
    const std::string original = torrent->storage->GetPath(FileStorageFileType::kOriginal);
    if (c.expected == State::kPostDownloadWork) {
      ASSERT_TRUE(log.WaitFor("Finished post-download-work for entry "));
      WaitUntilControllerIdle(*folder_);
      EXPECT_EQ(Contents(original), data);
      EXPECT_FALSE(Exists(SuffixPath(*torrent)));
    } else {
      EXPECT_EQ(Contents(SuffixPath(*torrent)), data);
      EXPECT_FALSE(Exists(original));
    }
    Drop(torrent);
  }
}

TEST_F(RescanTest, PassEndsAtTheDownloadFileSizeOrAtAFailedRead) {
  const std::string data = FileData();
  const struct {
    const char* name;
    uint64_t on_disk;
    uint64_t recorded;
    std::vector<uint64_t> present;
  } cases[] = {
      // Its last window is half a piece long and matches nothing.
      {"short download file", 2 * kPieceLength + kPieceLength / 2, 2 * kPieceLength + kPieceLength / 2, {0, 1}},
      // Reading the second window fails: what was found before stays.
      {"read error", kPieceLength + kPieceLength / 2, kFileSize, {0}},
      {"empty download file", 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestTorrentFile> torrent = MakeHashedTorrent(c.name);
    PlaceSuffix(*torrent, data.substr(0, c.on_disk), c.recorded);
    CaptureLog log;
    Recheck(*torrent);
    EXPECT_EQ(Present(*torrent), c.present);
    EXPECT_EQ(CountLines(log, "]: checknextpiece: valid piece "), c.present.size());
    OnCore([&] {
      EXPECT_EQ(torrent->state, State::kDownload);
      // A window that cannot be read is no error of the torrent.
      EXPECT_EQ(torrent->error, nullptr);
      EXPECT_EQ(torrent->have_count, c.present.size());
      EXPECT_EQ(torrent->have_bytes, c.present.size() * kPieceLength);
      for (uint64_t piece = 0; piece < kPieces; ++piece) {
        const bool present = TestPieceBit(torrent->have_bits, piece);
        EXPECT_NE(TestPieceBit(torrent->unstarted_bits, piece), present) << piece;
        EXPECT_NE(TestPieceBit(torrent->requestable_bits, piece), present) << piece;
      }
    });
    EXPECT_EQ(Contents(SuffixPath(*torrent)), data.substr(0, c.on_disk));
    Drop(torrent);
  }
}

TEST_F(RescanTest, PiecesFoundInTheDownloadFileStayWhenTheOriginalFileFollows) {
  const std::string data = FileData();
  std::unique_ptr<TestTorrentFile> torrent = MakeHashedTorrent("both.bin");
  PlaceSuffix(*torrent, data.substr(0, 2 * kPieceLength), 2 * kPieceLength);
  OnCore([&] { torrent->recheck_result.original_exists = true; });
  CaptureLog log;
  Recheck(*torrent);
  EXPECT_EQ(Present(*torrent), (std::vector<uint64_t>{0, 1}));
  OnCore([&] {
    EXPECT_EQ(torrent->state, State::kDownload);
    EXPECT_EQ(torrent->rescan.on_done, nullptr);
    EXPECT_EQ(torrent->rescan.source, FileStorageFileType::kSuffix);
  });
  EXPECT_EQ(CountLines(log, "change state from \"RECHECK\" to \"DOWNLOAD\""), 1u);
  Drop(torrent);
}

TEST_F(RescanTest, AttachedErrorEndsThePassWithoutAState) {
  std::unique_ptr<TestTorrentFile> torrent = MakeHashedTorrent("err.bin");
  PlaceSuffix(*torrent, FileData(), kFileSize);
  CaptureLog log;
  OnCore([&] {
    torrent->SetFileEntryErrorInternal(std::make_shared<FileEntryError>(FileEntryErrorKind::kFileLocked, 13));
    torrent->ChangeState(State::kRecheck);
    // The error's own handling is in charge: the torrent stays where it is.
    EXPECT_EQ(torrent->state, State::kRecheck);
    EXPECT_EQ(torrent->have_count, 0u);
    EXPECT_EQ(torrent->rescan.on_done, nullptr);
  });
  SyncWithMessageThread();
  EXPECT_EQ(CountLines(log, "valid piece"), 0u);
  Drop(torrent);
}

TEST_F(RescanTest, PreferringTheNetworkSkipsTheRescan) {
  std::unique_ptr<TestTorrentFile> torrent = MakeHashedTorrent("net.bin");
  PlaceSuffix(*torrent, FileData(), kFileSize);
  OnCore([&] {
    // Pieces known from before are dropped too: only the network fills them.
    torrent->SetHave(0);
    torrent->prefer_net_over_disk = true;
  });
  CaptureLog log;
  Recheck(*torrent);
  EXPECT_EQ(CountLines(log, "]: skipp full rescan due to prefer_net_over_disk_operations"), 1u);
  EXPECT_TRUE(Present(*torrent).empty());
  OnCore([&] { EXPECT_EQ(torrent->state, State::kDownload); });
  Drop(torrent);
}

TEST_F(CloudRescanTest, InPlaceDownloadsSkipTheRescan) {
  std::unique_ptr<TestTorrentFile> torrent = MakeHashedTorrent("cloud.bin");
  PlaceSuffix(*torrent, FileData(), kFileSize);
  // Cloud folders prefer the network by default; this one may read.
  OnCore([&] { torrent->prefer_net_over_disk = false; });
  CaptureLog log;
  Recheck(*torrent);
  EXPECT_EQ(CountLines(log, "]: skipp full rescan, not supported with inplace downloads"), 1u);
  EXPECT_EQ(CountLines(log, "skipp full rescan due to"), 0u);
  EXPECT_TRUE(Present(*torrent).empty());
  OnCore([&] { EXPECT_EQ(torrent->state, State::kDownload); });
  Drop(torrent);
}

TEST_F(RescanTest, PartlyPresentRangesAreDroppedAfterThePass) {
  // Pieces 0 to 2 lie in place; the last one is damaged.
  std::string data = FileData();
  data[kFileSize - 1] = static_cast<char>(data[kFileSize - 1] ^ 0xFF);
  const struct {
    uint64_t span;
    std::vector<uint64_t> present;
  } cases[] = {
      {4, {}},
      {1, {0, 1, 2}},
      {0, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.span);
    std::unique_ptr<TestTorrentFile> torrent = MakeHashedTorrent("span" + std::to_string(c.span));
    PlaceSuffix(*torrent, data, kFileSize);
    OnCore([&] { torrent->range_span = c.span; });
    CaptureLog log;
    Recheck(*torrent);
    EXPECT_EQ(Present(*torrent), c.present);
    EXPECT_EQ(CountLines(log, "]: checknextpiece: valid piece "), 3u);
    if (c.span == 4) {
      for (int piece = 0; piece < 3; ++piece) {
        EXPECT_EQ(CountLines(log, "]: CheckRangeConsistency - removing 0/" + std::to_string(piece)), 1u) << piece;
      }
      EXPECT_EQ(CountLines(log, "]: CheckRangeConsistency - removed 3, current have 0"), 1u);
    } else {
      EXPECT_EQ(CountLines(log, "CheckRangeConsistency"), 0u);
    }
    OnCore([&] {
      EXPECT_EQ(torrent->state, State::kDownload);
      EXPECT_EQ(torrent->have_bytes, c.present.size() * kPieceLength);
      for (uint64_t piece = 0; piece < kPieces; ++piece) {
        EXPECT_EQ(TestPieceBit(torrent->unstarted_bits, piece), !TestPieceBit(torrent->have_bits, piece)) << piece;
      }
    });
    Drop(torrent);
  }
}

TEST_F(RescanTest, RangeCheckKeepsWholeRangesAndCountsWhatItDrops) {
  std::unique_ptr<TestTorrentFile> torrent = MakeHashedTorrent("ranges.bin");
  CaptureLog log;
  OnCore([&] {
    torrent->range_span = 2;
    // Range [0, 2) whole, range [2, 4) half present.
    torrent->SetHave(0);
    torrent->SetHave(1);
    torrent->SetHave(3);
    torrent->MaybeCheckRangeConsistency();
    EXPECT_EQ(torrent->have_count, 2u);
    EXPECT_TRUE(TestPieceBit(torrent->have_bits, 0));
    EXPECT_TRUE(TestPieceBit(torrent->have_bits, 1));
    EXPECT_FALSE(TestPieceBit(torrent->have_bits, 3));
    EXPECT_TRUE(TestPieceBit(torrent->unstarted_bits, 3));
    // Nothing partly present is left: a second check drops nothing.
    torrent->CheckRangeConsistency();
    EXPECT_EQ(torrent->have_count, 2u);
  });
  EXPECT_EQ(CountLines(log, "]: CheckRangeConsistency - removing 2/3"), 1u);
  EXPECT_EQ(CountLines(log, "]: CheckRangeConsistency - removed 1, current have 2"), 1u);
  EXPECT_EQ(CountLines(log, "]: CheckRangeConsistency - removed 0, current have 2"), 1u);
  Drop(torrent);
}

}  // namespace
}  // namespace zuza
