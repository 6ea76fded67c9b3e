// A torrent file's local-copy lookup on a real folder with real disk
// threads: the blocks a stand-in global storage hands over are checked
// against the piece hashes and written into the real suffix file; what is
// logged, what the storage is told, the state that follows, and the hold on
// the torrent let go exactly once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jobs/job_activity_report.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "torrent/file_storage.h"
#include "torrent/scripted_global_storage.h"
#include "torrent/torrent_io_job_fixture.h"

namespace zuza {
namespace {

using State = BaseTorrentFile::State;

constexpr uint64_t kCopyPiece = 8192;

class TorrentLocalCopyTest : public TorrentIoJobTest {
 protected:
  void TearDown() override {
    folder_->settings()->SetByIndex<bool>(kFileDeduplication, true);
    TorrentIoJobTest::TearDown();
  }

  // A torrent of size bytes whose piece i holds the byte 'a' + i
  // throughout, with a stand-in storage; each piece's hash is its number.
  std::unique_ptr<TestTorrentFile> MakeCopyTorrent(const std::string& name, uint64_t size) {
    std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent(name, static_cast<int64_t>(size), kCopyPiece);
    OnCore([&] {
      torrent->pieces.records.resize(torrent->piece_count);
      for (uint64_t piece = 0; piece < torrent->piece_count; ++piece) torrent->pieces.records[piece].hash = HashOf(piece);
      torrent->global_storage = lookup_;
    });
    return torrent;
  }

  static ByteVector HashOf(uint64_t piece) { return ByteVector(20, static_cast<uint8_t>(0x40 + piece)); }

  std::shared_ptr<DiskBuffer> Block(const TestTorrentFile& torrent, uint64_t piece) const {
    return Filled(torrent.storage->GetPieceLength(piece), static_cast<char>('a' + piece));
  }

  // The expected suffix contents for the pieces below count.
  std::string Copied(const TestTorrentFile& torrent, uint64_t count) const {
    std::string data;
    for (uint64_t piece = 0; piece < count; ++piece) {
      data += std::string(torrent.storage->GetPieceLength(piece), static_cast<char>('a' + piece));
    }
    return data;
  }

  static size_t LinesWith(const CaptureLog& log, const std::string& text) {
    size_t count = 0;
    for (const std::string& line : log.Lines()) count += line.find(text) != std::string::npos;
    return count;
  }

  std::shared_ptr<ScriptedGlobalStorage> lookup_ = std::make_shared<ScriptedGlobalStorage>();
};

TEST_F(TorrentLocalCopyTest, AMatchingCopyIsWrittenAndCompletesTheFile) {
  const struct {
    const char* name;
    uint64_t size;
  } cases[] = {
      {"three pieces, the last short", 2 * kCopyPiece + 100},
      // The first block is also the last.
      {"one piece", 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lookup_ = std::make_shared<ScriptedGlobalStorage>();
    std::unique_ptr<TestTorrentFile> torrent = MakeCopyTorrent(c.name, c.size);
    CaptureLog log;
    uint64_t pieces = 0;
    OnCore([&] {
      pieces = torrent->piece_count;
      torrent->ChangeState(State::kLookupLocalCopy);
      ASSERT_EQ(lookup_->lookups.size(), 1u);
      EXPECT_EQ(lookup_->lookups[0].hash, ByteVector(20, 0xAB));
      EXPECT_EQ(lookup_->lookups[0].block_size, torrent->storage->GetPieceLength(0));
      for (uint64_t piece = 0; piece < pieces; ++piece) {
        EXPECT_EQ(lookup_->Answer(piece * kCopyPiece, Block(*torrent, piece), HashOf(piece)), piece + 1 < pieces);
      }
    });
    ASSERT_TRUE(WaitOnCore([&] { return torrent->state == State::kPostDownloadWork; }));
    // The copied file is put at its final name, and the job lets go.
    ASSERT_TRUE(log.WaitFor("Finished post-download-work for entry "));
    ASSERT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0; }));
    EXPECT_EQ(Contents(torrent->storage->GetPath(FileStorageFileType::kOriginal)), Copied(*torrent, pieces));
    EXPECT_EQ(LinesWith(log, "]: file was found in global storage"), 1u);
    for (uint64_t piece = 0; piece < pieces; ++piece) {
      EXPECT_EQ(LinesWith(log, "]: piece " + std::to_string(piece) + " complete (gs)"), 1u) << piece;
    }
    OnCore([&] {
      EXPECT_EQ(torrent->have_count, pieces);
      // Each copied block moves the deduplication's progress to its end;
      // the blocks land in any order.
      std::vector<std::string> block_ends;
      for (uint64_t piece = 0; piece < pieces; ++piece) {
        block_ends.push_back(DescribeJobWithOffset(
            torrent->name, static_cast<int64_t>(std::min(c.size, (piece + 1) * kCopyPiece))));
      }
      EXPECT_THAT(block_ends, testing::Contains(
                                  activity_monitor_->BuildReport().GetRows().at(Worker::Job::kDeduplication).info));
    });
    EXPECT_TRUE(lookup_->removed.empty());
    Drop(torrent);
  }
}

TEST_F(TorrentLocalCopyTest, NoCopyGoesOnWithARescanOrADownload) {
  const struct {
    const char* name;
    bool original_exists;
    bool prefer_net;
    // The state the lookup's end chose; the rescan of an original file
    // that holds none of the pieces then goes on to DOWNLOAD.
    const char* chosen;
  } cases[] = {
      {"no original", false, false, "DOWNLOAD"},
      {"original", true, false, "RECHECK"},
      {"original, network preferred", true, true, "DOWNLOAD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lookup_ = std::make_shared<ScriptedGlobalStorage>();
    std::unique_ptr<TestTorrentFile> torrent = MakeCopyTorrent(c.name, 3 * kCopyPiece);
    CaptureLog log;
    OnCore([&] {
      torrent->recheck_result.original_exists = c.original_exists;
      torrent->prefer_net_over_disk = c.prefer_net;
      torrent->ChangeState(State::kLookupLocalCopy);
      EXPECT_EQ(torrent->GetRefCount(), 1);
      EXPECT_FALSE(lookup_->AnswerNotFound());
    });
    ASSERT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0 && torrent->state == State::kDownload; }));
    EXPECT_EQ(LinesWith(log, std::string("from \"LOOKUP_LOCAL_COPY\" to \"") + c.chosen + "\""), 1u);
    EXPECT_EQ(LinesWith(log, "]: file was not found in storage, offset = 0"), 1u);
    EXPECT_EQ(LinesWith(log, "notifying global storage"), 0u);
    EXPECT_TRUE(lookup_->removed.empty());
    Drop(torrent);
  }
}

// A copy whose last block differs: the blocks before it stay copied, and the
// storage forgets the copy.
TEST_F(TorrentLocalCopyTest, AStaleCopyIsReportedRemoved) {
  std::unique_ptr<TestTorrentFile> torrent = MakeCopyTorrent("stale", 3 * kCopyPiece);
  CaptureLog log;
  OnCore([&] {
    torrent->ChangeState(State::kLookupLocalCopy);
    EXPECT_TRUE(lookup_->Answer(0, Block(*torrent, 0), HashOf(0)));
    EXPECT_TRUE(lookup_->Answer(kCopyPiece, Block(*torrent, 1), HashOf(1)));
    EXPECT_FALSE(lookup_->Answer(2 * kCopyPiece, Block(*torrent, 2), HashOf(7)));
    EXPECT_EQ(torrent->state, State::kDownload);
  });
  ASSERT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0 && torrent->have_count == 2; }));
  EXPECT_EQ(LinesWith(log, "]: notifying global storage about removed file, err = 0, hash valid = 0"), 1u);
  EXPECT_EQ(LinesWith(log, "]: file was not found in storage, offset = 16384"), 1u);
  EXPECT_EQ(lookup_->removed, std::vector<ByteVector>{ByteVector(20, 0xAB)});
  EXPECT_EQ(Contents(torrent->storage->GetPath(FileStorageFileType::kSuffix)), Copied(*torrent, 2));
  Drop(torrent);
}

TEST_F(TorrentLocalCopyTest, AReadFailureIsReportedRemoved) {
  std::unique_ptr<TestTorrentFile> torrent = MakeCopyTorrent("unreadable", 3 * kCopyPiece);
  CaptureLog log;
  OnCore([&] {
    torrent->ChangeState(State::kLookupLocalCopy);
    EXPECT_FALSE(lookup_->Answer(0, nullptr, ByteVector(), 5));
    EXPECT_EQ(torrent->GetRefCount(), 0);
  });
  EXPECT_EQ(LinesWith(log, "]: notifying global storage about removed file, err = 5, hash valid = 0"), 1u);
  EXPECT_EQ(lookup_->removed.size(), 1u);
  Drop(torrent);
}

TEST_F(TorrentLocalCopyTest, WithoutDeduplicationNothingIsLookedUp) {
  folder_->settings()->SetByIndex<bool>(kFileDeduplication, false);
  std::unique_ptr<TestTorrentFile> torrent = MakeCopyTorrent("off", 3 * kCopyPiece);
  CaptureLog log;
  OnCore([&] {
    torrent->recheck_result.original_exists = true;
    torrent->ChangeState(State::kLookupLocalCopy);
    EXPECT_TRUE(lookup_->lookups.empty());
  });
  ASSERT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0; }));
  EXPECT_EQ(LinesWith(log, "from \"LOOKUP_LOCAL_COPY\" to \"RECHECK\""), 1u);
  Drop(torrent);
}

// A torrent removed while the lookup runs ends it at the next block, which
// is not written.
TEST_F(TorrentLocalCopyTest, ARemovedTorrentEndsTheLookup) {
  std::unique_ptr<TestTorrentFile> torrent = MakeCopyTorrent("removed", 3 * kCopyPiece);
  OnCore([&] {
    torrent->ChangeState(State::kLookupLocalCopy);
    torrent->Remove("test");
    EXPECT_FALSE(lookup_->Answer(0, Block(*torrent, 0), HashOf(0)));
    EXPECT_EQ(torrent->have_count, 0u);
  });
  ASSERT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0; }));
  EXPECT_FALSE(Exists(torrent->storage->GetPath(FileStorageFileType::kSuffix)));
  Drop(torrent);
}

}  // namespace
}  // namespace zuza
