// A torrent file's removal and end on the real disk threads: a second
// removal does nothing, the handles close once no disk work holds the
// torrent, and the torrent controller then deletes it. Also how a loaded
// torrent starts: the state its metadata chooses and the initial recheck.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "database/vavo_db.h"
#include "support/capture_log.h"
#include "support/fixed_bytes.h"
#include "torrent/read_job.h"
#include "torrent/torrent_controller.h"
#include "torrent/torrent_io_job_fixture.h"

namespace zuza {
namespace {

using State = BaseTorrentFile::State;

class TorrentRemovalTest : public TorrentIoJobTest {
 protected:
  // A torrent of a 4096-byte file whose original is open: a read of it ran.
  std::unique_ptr<TestTorrentFile> MakeOpenTorrent(const std::string& name) {
    std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent(name, 4096, 1024);
    WriteContents(torrent->storage->GetPath(FileStorageFileType::kOriginal), std::string(4096, 'x'));
    std::atomic<bool> done{false};
    RunToCompletion(torrent.get(), ReadOriginal(torrent.get(), &done), done);
    EXPECT_TRUE(torrent->storage->IsAnyHandleOpen());
    return torrent;
  }

  static TorrentJobPtr ReadOriginal(TestTorrentFile* torrent, std::atomic<bool>* done) {
    return TorrentJobPtr(new ReadJob(
        torrent, [done](uint32_t) { *done = true; }, 0, DiskBuffer::Allocate(1024),
        FileStorageFileType::kOriginal));
  }

  // Hands the torrent to a torrent controller and ticks it until the
  // torrent is deleted.
  void DeleteThroughController(std::unique_ptr<TestTorrentFile> torrent) {
    auto controller = std::make_unique<TorrentController>();
    OnCore([&] { controller->AddTorrent(std::move(torrent)); });
    EXPECT_TRUE(WaitOnCore([&] {
      controller->Tick();
      return controller->GetTorrentCount() == 0;
    }));
    OnCore([&] { controller.reset(); });
    SyncWithMessageThread();
  }

};

TEST_F(TorrentRemovalTest, ASecondRemovalDoesNothing) {
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("twice.bin", 4096, 1024);
  CaptureLog log;
  OnCore([&] {
    torrent->recheck_result.suffix_exists = true;
    torrent->recheck_result.original_exists = true;
    torrent->Remove("unloadable");
    torrent->Remove("priority");
  });
  EXPECT_EQ(torrent->kill_reasons, std::vector<std::string>{"torrent removed: unloadable"});
  EXPECT_EQ(log.CountLines("removing torrent for file: "), 1u);
  EXPECT_TRUE(log.Contains("removing torrent for file: unloadable, io: 0"));
  EXPECT_TRUE(torrent->removed);
  EXPECT_TRUE(torrent->unload_when_idle);
  EXPECT_FALSE(torrent->recheck_result.suffix_exists);
  EXPECT_FALSE(torrent->recheck_result.original_exists);
  // Nothing was open: no close job.
  EXPECT_EQ(torrent->GetRefCount(), 0);
  DeleteThroughController(std::move(torrent));
  EXPECT_FALSE(log.Contains("closed all handles"));
}

TEST_F(TorrentRemovalTest, RemovalWithoutDiskWorkClosesTheHandlesAtOnce) {
  std::unique_ptr<TestTorrentFile> torrent = MakeOpenTorrent("idle.bin");
  CaptureLog log;
  OnCore([&] {
    torrent->Remove("unload all");
    // The close job holds the torrent until the handles are closed.
    EXPECT_EQ(torrent->GetRefCount(), 1);
  });
  EXPECT_TRUE(log.WaitFor("closed all handles, fs_refs = 0"));
  EXPECT_FALSE(torrent->storage->IsAnyHandleOpen());
  DeleteThroughController(std::move(torrent));
  EXPECT_TRUE(log.Contains("deleted"));
}

TEST_F(TorrentRemovalTest, RemovalDuringAJobClosesTheHandlesWhenTheJobLetsGo) {
  std::unique_ptr<TestTorrentFile> torrent = MakeOpenTorrent("busy.bin");
  CaptureLog log;
  std::atomic<bool> done{false};
  OnCore([&] {
    torrent->QueueDiskJob(ReadOriginal(torrent.get(), &done), false);
    torrent->Remove("unloadable");
    // The job in flight holds the torrent: its release closes the handles.
    EXPECT_FALSE(log.Contains("closed all handles"));
  });
  EXPECT_TRUE(log.Contains("removing torrent for file: unloadable, io: 1"));
  EXPECT_TRUE(log.WaitFor("closed all handles, fs_refs = 0"));
  DeleteThroughController(std::move(torrent));
  // Deleted only after the handles were closed.
  const std::vector<std::string> lines = log.Lines();
  size_t closed = lines.size();
  size_t deleted = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("closed all handles") != std::string::npos) closed = i;
    if (lines[i].find("]: deleted") != std::string::npos) deleted = i;
  }
  ASSERT_LT(deleted, lines.size());
  EXPECT_LT(closed, deleted);
}

TEST_F(TorrentRemovalTest, LoadedMetadataChoosesTheFirstWorkingState) {
  const struct {
    const char* name;
    bool has_metadata;
    bool metadata_wanted;
    bool lazy_indexing;
    bool write_original;  // the file is on disk and matches nothing: rechecked
    State expected;
  } cases[] = {
      {"metadata from peers", false, true, false, false, State::kRecMetadata},
      {"hash known: recheck", true, false, false, false, State::kRecheck},
      {"lazy, nothing local", true, false, true, false, State::kDownload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent(c.name, 4096, 1024);
    OnCore([&] {
      torrent->flags = static_cast<uint8_t>((c.has_metadata ? TorrentFile::kHasMetadata : 0) |
                                            (c.metadata_wanted ? TorrentFile::kMetadataWanted : 0));
      torrent->lazy_indexing = c.lazy_indexing;
      torrent->OnMetadataLoaded();
      EXPECT_EQ(torrent->state, c.expected);
    });
    Drop(torrent);
  }
}

TEST_F(TorrentRemovalTest, TheInitialRecheckKeepsWhatItFound) {
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("resume.bin", 4096, 1024);
  // An earlier download left a suffix of the whole size.
  WriteContents(torrent->storage->GetPath(FileStorageFileType::kSuffix), std::string(4096, 's'));
  OnCore([&] {
    torrent->SetState(State::kLoaded);
    torrent->StartRecheck();
    EXPECT_EQ(torrent->state, State::kRecheck);
  });
  ASSERT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0; }));
  OnCore([&] {
    EXPECT_TRUE(torrent->recheck_result.suffix_exists);
    EXPECT_EQ(torrent->recheck_result.suffix_size, 4096u);
  });
  Drop(torrent);
}

TEST_F(TorrentRemovalTest, ALazilyIndexedFileKeepsTheHashesFoundSoFar) {
  // Four pieces; the second and fourth were hashed before the torrent went.
  std::unique_ptr<TestTorrentFile> torrent = MakeFileTorrent("lazy.bin", 4096, 1024);
  const ByteVector second(20, 0x22);
  const ByteVector fourth(20, 0x44);
  ByteVector path_key;
  std::array<uint8_t, 64> sig{};
  OnCore([&] {
    torrent->lazy_indexing = true;
    torrent->pieces.Resize(4);
    torrent->pieces.records[1].local_hash = second;
    torrent->pieces.records[3].local_hash = fourth;
    path_key = torrent->entry.GetPathHash();
    sig = CopyOfBytes(torrent->entry.GetSig());
  });
  Drop(torrent);
  PendingMetaLookup stored;
  OnCore([&] { stored = folder_->GetDatabase()->GetPendingPartialMeta(path_key, sig); });
  ASSERT_FALSE(stored.missing);
  ByteVector expected(80, 0);
  std::copy(second.begin(), second.end(), expected.begin() + 20);
  std::copy(fourth.begin(), fourth.end(), expected.begin() + 60);
  EXPECT_EQ(stored.data, expected);
}

}  // namespace
}  // namespace zuza
