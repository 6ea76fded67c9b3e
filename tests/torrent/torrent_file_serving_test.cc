// A torrent file's reads for the peers it serves, on the real disk threads:
// which of its files a read takes, a failed read, a read that outlives the
// torrent's removal, and the disk cache's pieces.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "disk_cache/disk_io_cache.h"
#include "files/disk_buffer.h"
#include "support/capture_log.h"
#include "torrent/torrent_io_job_fixture.h"

namespace zuza {
namespace {

using State = BaseTorrentFile::State;

class TorrentServingTest : public TorrentIoJobTest {
 protected:
  struct ChunkOutcome {
    std::optional<uint32_t> result;
    std::string data;
  };

  // Reads length bytes at offset and waits for the read to finish; done may
  // add to the uploaded bytes, as sending the block does.
  ChunkOutcome ReadWhole(TestTorrentFile* torrent, uint64_t offset, uint64_t length, uint64_t uploaded = 0) {
    ChunkOutcome outcome;
    ChunkRead read;
    OnCore([&] {
      read = torrent->ReadChunk(offset, length, [&, torrent, uploaded](uint32_t result) {
        outcome.result = result;
        torrent->bytes_uploaded += uploaded;
      });
    });
    EXPECT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0; }));
    if (outcome.result == 0u) outcome.data.assign(reinterpret_cast<const char*>(read.data), length);
    return outcome;
  }
};

TEST_F(TorrentServingTest, ASeedReadsItsFileAndADownloadItsSuffix) {
  const struct {
    State state;
    const char* expected;
  } cases[] = {{State::kSeed, "original"}, {State::kDownload, "suffix"}};
  for (const auto& c : cases) {
    std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent(c.expected, 4096, 1024);
    WriteContents(torrent->storage->GetPath(FileStorageFileType::kOriginal),
                  std::string(4096, 'o') + "original");
    WriteContents(torrent->storage->GetPath(FileStorageFileType::kSuffix), std::string(4096, 's') + "suffix");
    OnCore([&] { torrent->SetState(c.state); });
    const ChunkOutcome outcome = ReadWhole(torrent.get(), 4096 - 10, 10);
    EXPECT_EQ(outcome.result, 0u) << c.expected;
    EXPECT_EQ(outcome.data, std::string(10, c.expected[0])) << c.expected;
    Drop(torrent);
  }
}

TEST_F(TorrentServingTest, AFailedReadAttachesItsErrorToTheTorrent) {
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("missing.bin", 4096, 1024);
  OnCore([&] { torrent->SetState(State::kDownload); });
  CaptureLog log;
  // No suffix file yet: reads never make one.
  const ChunkOutcome outcome = ReadWhole(torrent.get(), 0, 1024);
  EXPECT_EQ(outcome.result, static_cast<uint32_t>(ENOENT));
  EXPECT_TRUE(log.Contains("]: ReadFile"));
  OnCore([&] {
    EXPECT_EQ(torrent->GetErrorName(), "ERROR_NO_ERROR");
    EXPECT_EQ(torrent->GetErrorCode(), ENOENT);
    EXPECT_TRUE(torrent->unload_when_idle);
  });
  Drop(torrent);
}

TEST_F(TorrentServingTest, AReadOfARemovedTorrentCallsNoOne) {
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("gone.bin", 4096, 1024);
  WriteContents(torrent->storage->GetPath(FileStorageFileType::kOriginal), std::string(4096, 'o'));
  std::atomic<bool> called{false};
  OnCore([&] {
    torrent->SetState(State::kSeed);
    torrent->ReadChunk(0, 1024, [&](uint32_t) { called = true; });
    torrent->Remove("unloadable");
  });
  ASSERT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0; }));
  EXPECT_FALSE(called.load());
  Drop(torrent);
}

TEST_F(TorrentServingTest, TheFirstBlockServedClearsTheEntrysLockMarks) {
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("locked.bin", 4096, 1024);
  WriteContents(torrent->storage->GetPath(FileStorageFileType::kOriginal), std::string(4096, 'o'));
  OnCore([&] {
    torrent->SetState(State::kSeed);
    folder_->SetEntryErrorFlags(torrent->entry_ref.Resolve(), kFsErrorLocked);
    EXPECT_EQ(folder_->GetLockedEntries(), 1);
  });
  // Sending the block counts it as uploaded before the read's own upkeep.
  EXPECT_EQ(ReadWhole(torrent.get(), 0, 1024, 1024).result, 0u);
  OnCore([&] {
    EXPECT_FALSE(torrent->entry_ref.Resolve()->HasFsErrorType(kFsErrorLocked));
    EXPECT_EQ(folder_->GetLockedEntries(), 0);
  });
  Drop(torrent);
}

TEST_F(TorrentServingTest, CachedPiecesAreFoundByTheirTorrent) {
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("cached.bin", 4096, 1024);
  std::unique_ptr<TestTorrentFile> other = MakeFileTorrent("other.bin", 4096, 1024);
  auto cache = std::make_shared<DiskIOCache>();
  OnCore([&] {
    torrent->disk_cache = cache;
    other->disk_cache = cache;
    const std::shared_ptr<CachePiece> piece = cache->GetOrCreate(torrent.get(), 2, 1024);
    EXPECT_EQ(torrent->FindCachedPiece(2), piece);
    EXPECT_EQ(torrent->FindCachedPiece(1), nullptr);
    EXPECT_EQ(other->FindCachedPiece(2), nullptr);
  });
  Drop(torrent);
  Drop(other);
}

}  // namespace
}  // namespace zuza
