// Rechecking a torrent's local files: every window of the download file or
// of the previous version read back on the disk threads and hashed on the
// worker pool, the pieces that match made present (those of the previous
// version, in place or moved, copied into the download file first), and the
// ranges left partly present dropped afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "entry_errors/block_file_entry_error.h"
#include "entry_errors/file_entry_error.h"
#include "files/disk_buffer.h"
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
      EXPECT_EQ(log.CountLines("]: checknextpiece: valid piece " + std::to_string(piece)), 1u) << piece;
    }
    EXPECT_EQ(log.CountLines("]: performing full rescan for file \"" + SuffixPath(*torrent) + "\" (suffix)"), 1u);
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
    EXPECT_EQ(log.CountLines("]: checknextpiece: valid piece "), c.present.size());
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
  EXPECT_EQ(log.CountLines("change state from \"RECHECK\" to \"DOWNLOAD\""), 1u);
  Drop(torrent);
}

// A piece found in the previous version and where it lay there.
struct Found {
  uint64_t piece;
  uint64_t offset;
};

std::string Noise(size_t length, char seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed)) % 253);
  return bytes;
}

TEST_F(RescanTest, PreviousVersionSuppliesThePiecesItHoldsInPlaceOrMoved) {
  const std::string data = RandomFileData(1);
  std::string damaged = data;
  damaged[2 * kPieceLength + 100] = static_cast<char>(damaged[2 * kPieceLength + 100] ^ 0x5A);
  const std::string block = Noise(kPieceLength, 1);
  const std::string block_and_half = Noise(kPieceLength + kPieceLength / 2, 2);
  // Two pieces of one content: one window supplies both.
  std::string twins = data;
  twins.replace(kPieceLength, kPieceLength, PieceOf(data, 0));
  const uint64_t half = kPieceLength / 2;
  const struct {
    const char* name;
    std::string content;
    bool rolling;
    std::string original;
    // 0: the original's own size.
    uint64_t recorded;
    std::vector<Found> found;
  } cases[] = {
      // A block inserted at the start moves every piece to a window of its
      // own; piece 2 was changed since.
      {"block inserted, rolling checksums", data, true, block + damaged, 0,
       {{0, kPieceLength}, {1, 2 * kPieceLength}, {3, 4 * kPieceLength}}},
      {"block inserted, exact search", data, false, block + damaged, 0,
       {{0, kPieceLength}, {1, 2 * kPieceLength}, {3, 4 * kPieceLength}}},
      // Off the windows the pieces are found between them; the short last
      // piece is never a whole window there.
      {"block and a half inserted, rolling checksums", data, true, block_and_half + data, 0,
       {{0, kPieceLength + half}, {1, 2 * kPieceLength + half}, {2, 3 * kPieceLength + half}}},
      {"three bytes inserted, rolling checksums", data, true, "xyz" + data, 0,
       {{0, 3}, {1, kPieceLength + 3}, {2, 2 * kPieceLength + 3}}},
      {"three bytes inserted, exact search", data, false, "xyz" + data, 0, {}},
      {"two pieces alike", twins, false, PieceOf(twins, 0), 0, {{0, 0}, {1, 0}}},
      // The third window cannot be read whole: the pass ends there, with
      // what it found.
      {"read fails", data, true, data.substr(0, 2 * kPieceLength + 100), kFileSize, {{0, 0}, {1, kPieceLength}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestTorrentFile> torrent = MakeHashedTorrent(c.name, c.content, c.rolling);
    const std::string original_path = torrent->storage->GetPath(FileStorageFileType::kOriginal);
    PlaceOriginal(*torrent, c.original, c.recorded != 0 ? c.recorded : c.original.size());
    CaptureLog log;
    Recheck(*torrent);
    std::vector<uint64_t> expected;
    for (const Found& found : c.found) {
      expected.push_back(found.piece);
      EXPECT_EQ(log.CountLines("]: checknextpiece: found piece " + std::to_string(found.piece) + " at " +
                                    std::to_string(found.offset)),
                1u)
          << found.piece;
    }
    EXPECT_EQ(log.CountLines("]: checknextpiece: found piece "), c.found.size());
    EXPECT_EQ(log.CountLines("found rollsum fp"), 0u);
    EXPECT_EQ(log.CountLines("]: performing full rescan for file \"" + original_path + "\" (original)"), 1u);
    EXPECT_EQ(Present(*torrent), expected);
    OnCore([&] {
      EXPECT_EQ(torrent->state, State::kDownload);
      EXPECT_EQ(torrent->error, nullptr);
      EXPECT_EQ(torrent->rescan.on_done, nullptr);
      EXPECT_EQ(torrent->rescan.previous_window, nullptr);
      // Only what was not found is left to fetch.
      for (uint64_t piece = 0; piece < kPieces; ++piece) {
        const bool present = TestPieceBit(torrent->have_bits, piece);
        EXPECT_NE(TestPieceBit(torrent->unstarted_bits, piece), present) << piece;
        EXPECT_NE(TestPieceBit(torrent->requestable_bits, piece), present) << piece;
      }
    });
    // Each piece found lies in the download file at its own place; the
    // previous version is left as it was.
    const std::string suffix = Contents(SuffixPath(*torrent));
    if (c.found.empty()) {
      EXPECT_FALSE(Exists(SuffixPath(*torrent)));
    }
    for (const uint64_t piece : expected) {
      EXPECT_EQ(suffix.substr(piece * kPieceLength, kPieceLength), PieceOf(c.content, piece)) << piece;
    }
    EXPECT_EQ(Contents(original_path), c.original);
    Drop(torrent);
  }
}

TEST_F(RescanTest, RollingSearchStopsAfterAsManyFalsePositivesAsPieces) {
  const std::string data = RandomFileData(2);
  std::unique_ptr<TestTorrentFile> torrent = MakeHashedTorrent("fp.bin", data, true);
  // Piece 1's rolling checksum is that of a window of zeros, so every window
  // inside a run of zeros is a candidate whose hash does not match.
  const std::string zeros(kPieceLength, '\0');
  OnCore([&] {
    RollingChecksum checksum;
    checksum.Init({reinterpret_cast<const uint8_t*>(zeros.data()), zeros.size()});
    torrent->pieces.SetPiece(1, PieceHash(PieceOf(data, 1)), checksum.Digest());
  });
  // The piece after the zeros still matches its window whole.
  PlaceOriginal(*torrent, zeros + zeros + zeros + PieceOf(data, 2), 4 * kPieceLength);
  CaptureLog log;
  Recheck(*torrent);
  // The first search meets the limit after one position per piece; no
  // window after it is searched.
  for (uint64_t len = 1; len <= kPieces; ++len) {
    EXPECT_EQ(log.CountLines("]: checknextpiece: found rollsum fp for piece 1 at " + std::to_string(len)), 1u);
  }
  EXPECT_EQ(log.CountLines("found rollsum fp"), kPieces);
  EXPECT_EQ(log.CountLines("]: checknextpiece: reached maximum fp rate for rolling hash"), 1u);
  EXPECT_EQ(log.CountLines("]: checknextpiece: found piece 2 at " + std::to_string(3 * kPieceLength)), 1u);
  EXPECT_EQ(Present(*torrent), (std::vector<uint64_t>{2}));
  OnCore([&] { EXPECT_EQ(torrent->state, State::kDownload); });
  Drop(torrent);
}

TEST_F(RescanTest, TorrentRemovedDuringARollingSearchWritesNothing) {
  const std::string data = RandomFileData(3);
  std::unique_ptr<TestTorrentFile> torrent = MakeHashedTorrent("gone.bin", data, true);
  // The two first windows of a previous version with three bytes before
  // the content: piece 0 lies between them.
  const std::string original = "xyz" + data;
  auto window = [&](uint64_t offset) {
    std::shared_ptr<DiskBuffer> buffer = DiskBuffer::Allocate(kPieceLength);
    std::memcpy(buffer->data(), original.data() + offset, kPieceLength);
    return buffer;
  };
  CaptureLog log;
  OnCore([&] {
    torrent->rescan.source = FileStorageFileType::kOriginal;
    torrent->rescan.end = original.size();
    torrent->rescan.position = 2 * kPieceLength;
    torrent->rescan.on_done = [](State) { ADD_FAILURE() << "the pass of a removed torrent ended"; };
    // The completion runs on this thread, so only after the removal.
    torrent->StartRollingSearch(window(0), window(kPieceLength), kPieceLength);
    EXPECT_EQ(torrent->rescan.pending, 1);
    torrent->Remove("test");
  });
  ASSERT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0; }));
  // The search found the piece, and its completion let it go.
  EXPECT_EQ(log.CountLines("]: checknextpiece: found piece 0 at 3"), 1u);
  OnCore([&] {
    EXPECT_EQ(torrent->rescan.pending, 0);
    EXPECT_EQ(torrent->rescan.position, 2 * kPieceLength);
    EXPECT_EQ(torrent->have_count, 0u);
    EXPECT_TRUE(TestPieceBit(torrent->unstarted_bits, 0));
  });
  SyncWithMessageThread();
  EXPECT_FALSE(Exists(SuffixPath(*torrent)));
  OnCore([&] { torrent->rescan.on_done = nullptr; });
  Drop(torrent);
}

TEST_F(RescanTest, FailedWriteOfAFoundPieceStopsThePassOnTheError) {
  const std::string data = RandomFileData(4);
  std::unique_ptr<TestTorrentFile> torrent = MakeHashedTorrent("unwritable.bin", data);
  // The download file cannot be opened for writing.
  ASSERT_EQ(mkdir(SuffixPath(*torrent).c_str(), 0700), 0);
  PlaceOriginal(*torrent, data, kFileSize);
  CaptureLog log;
  OnCore([&] { torrent->ChangeState(State::kRecheck); });
  ASSERT_TRUE(WaitOnCore([&] { return torrent->error != nullptr; }));
  SyncWithMessageThread();
  OnCore([&] {
    EXPECT_NE(dynamic_cast<const WritePieceFileEntryError*>(torrent->error.get()), nullptr);
    // No window follows the failed write, and the error's own handling
    // decides what becomes of the torrent.
    EXPECT_EQ(torrent->rescan.pending, 0);
    EXPECT_EQ(torrent->rescan.position, kPieceLength);
    EXPECT_EQ(torrent->state, State::kRecheck);
    EXPECT_EQ(torrent->have_count, 0u);
  });
  EXPECT_EQ(log.CountLines("]: checknextpiece: found piece "), 1u);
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
  EXPECT_EQ(log.CountLines("valid piece"), 0u);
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
  EXPECT_EQ(log.CountLines("]: skipp full rescan due to prefer_net_over_disk_operations"), 1u);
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
  EXPECT_EQ(log.CountLines("]: skipp full rescan, not supported with inplace downloads"), 1u);
  EXPECT_EQ(log.CountLines("skipp full rescan due to"), 0u);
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
    EXPECT_EQ(log.CountLines("]: checknextpiece: valid piece "), 3u);
    if (c.span == 4) {
      for (int piece = 0; piece < 3; ++piece) {
        EXPECT_EQ(log.CountLines("]: CheckRangeConsistency - removing 0/" + std::to_string(piece)), 1u) << piece;
      }
      EXPECT_EQ(log.CountLines("]: CheckRangeConsistency - removed 3, current have 0"), 1u);
    } else {
      EXPECT_EQ(log.CountLines("CheckRangeConsistency"), 0u);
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
  EXPECT_EQ(log.CountLines("]: CheckRangeConsistency - removing 2/3"), 1u);
  EXPECT_EQ(log.CountLines("]: CheckRangeConsistency - removed 1, current have 2"), 1u);
  EXPECT_EQ(log.CountLines("]: CheckRangeConsistency - removed 0, current have 2"), 1u);
  Drop(torrent);
}

}  // namespace
}  // namespace zuza
