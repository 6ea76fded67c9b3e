// A file the folder wants again restored from the folder's archive by an
// archive torrent that the real torrent controller loads: real files in the
// folder and its archive, the folder's real disk threads and post-download
// jobs, the archive's real leases and records.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archive/vavo_trash_folder.h"
#include "base/bytevector.h"
#include "entries/vavo_file_entry.h"
#include "entry_errors/file_entry_error.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "torrent/archive_torrent.h"
#include "torrent/base_torrent_fixture.h"
#include "torrent/torrent_controller.h"

namespace zuza {
namespace {

constexpr int64_t kWantedMtime = 1600000000;

void WriteArchiveTestFile(const std::string& path, const std::string& contents) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

std::string ReadArchiveTestFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// -1 when nothing is there.
int64_t ArchiveTestMtime(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtime;
}

void SetArchiveTestMtime(const std::string& path, int64_t mtime) {
  const struct utimbuf times {static_cast<time_t>(mtime), static_cast<time_t>(mtime)};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

ByteVector ContentHash(uint8_t fill) {
  const std::vector<uint8_t> bytes(20, fill);
  return ByteVector(bytes.data(), bytes.size());
}

class ArchiveRestoreTest : public BaseTorrentTest {
 protected:
  void SetUp() override {
    BaseTorrentTest::SetUp();
    OnCore([&] {
      folder_->GetRunContext()->set_torrent_controller(controller_);
      archive_ = folder_->GetArchive();
      ASSERT_NE(archive_, nullptr);
      archive_->SetEnabled(true);
      ASSERT_TRUE(archive_->EnsureTrashFolder());
    });
  }

  void TearDown() override {
    OnCore([&] {
      controller_->UnloadAll();
      controller_->Tick();
    });
    EXPECT_TRUE(WaitOnCore([&] {
      controller_->Tick();
      return controller_->GetTorrentCount() == 0;
    }));
    WaitUntilControllerIdle(*folder_);
    OnCore([&] { folder_->GetRunContext()->set_torrent_controller(torrents_); });
    BaseTorrentTest::TearDown();
  }

  // A file of the folder moved into the archive and recorded under hash;
  // the archived copy's path.
  std::string ArchiveCopy(const std::string& relative, const std::string& contents, const ByteVector& hash) {
    WriteArchiveTestFile(root_ + "/" + relative, contents);
    std::string archived;
    OnCore([&] {
      EXPECT_TRUE(archive_->MoveToTrash(relative, hash, static_cast<int64_t>(contents.size()), &archived, true));
    });
    EXPECT_FALSE(archived.empty());
    EXPECT_TRUE(std::filesystem::exists(archived));
    return archived;
  }

  // A created file the device does not hold, of the given content.
  VavoFileEntry* AddWanted(const std::string& path, int64_t size, const ByteVector& hash) {
    VavoFileEntry* added = nullptr;
    OnCore([&] {
      VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
          *folder_->GetFolderKey(), PathVector(path), root_, hash, 1, size, EntryType::kFile);
      entry.state = EntryState::kCreated;
      entry.mtime = kWantedMtime;
      added = folder_->InsertEntry(entry);
    });
    EXPECT_NE(added, nullptr);
    return added;
  }

  // The controller's torrent after its own restore work has let go of it.
  void WaitUntilRestoreDone(BaseTorrentFile* torrent) {
    ASSERT_TRUE(WaitOnCore([&] {
      return controller_->GetTorrentCount() == 0 || (torrent->removed && torrent->GetRefCount() == 0);
    }));
  }

  // Waits for the folder's jobs, then ticks the controller until it holds
  // no torrent.
  void TickUntilDeleted() {
    WaitUntilControllerIdle(*folder_);
    EXPECT_TRUE(WaitOnCore([&] {
      controller_->Tick();
      return controller_->GetTorrentCount() == 0;
    }));
    SyncWithMessageThread();
  }

  bool Heard(const std::string& call) {
    bool heard = false;
    OnCore([&] {
      for (const std::string& made : owner_.calls) heard = heard || made == call;
    });
    return heard;
  }

  ScopedLogMask mask_{0xFFFFFFFF};
  std::shared_ptr<TorrentController> controller_ = std::make_shared<TorrentController>();
  VavoTrashFolder* archive_ = nullptr;
};

TEST_F(ArchiveRestoreTest, WithoutAnUnleasedCopyTheTorrentRemovesItselfAtOnceAndGoesAtTheNextTick) {
  struct Case {
    const char* what;
    bool archived;
    bool leased_elsewhere;
  };
  const Case cases[] = {
      {"no copy in the archive", false, false},
      {"the only copy leased by another restore", true, true},
  };
  uint8_t fill = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteVector hash = ContentHash(fill++);
    const std::string name = "gone-" + std::to_string(fill) + ".txt";
    const std::string contents = "archived contents";
    if (c.archived) ArchiveCopy(name, contents, hash);
    VavoTrashFolder::TrashedFile other_lease;
    if (c.leased_elsewhere) OnCore([&] { other_lease = archive_->ClaimDeletedFile(hash); });
    VavoFileEntry* entry = AddWanted(name, static_cast<int64_t>(contents.size()), hash);
    CaptureLog log;
    OnCore([&] {
      BaseTorrentFile* torrent = folder_->LoadTorrent(entry, TorrentKind::kArchive, 0);
      ASSERT_NE(torrent, nullptr);
      EXPECT_EQ(torrent->GetKind(), TorrentKind::kArchive);
      EXPECT_EQ(controller_->GetTorrentCount(), 1u);
      // Nothing queued: a disk job would hold the torrent.
      EXPECT_TRUE(torrent->removed);
      EXPECT_EQ(torrent->GetRefCount(), 0);
      EXPECT_EQ(torrent->state, BaseTorrentFile::State::kNone);
      EXPECT_EQ(torrent->error, nullptr);
      EXPECT_TRUE(torrent->ShouldUnload());
      EXPECT_TRUE(torrent->GetDataPath().empty());
      controller_->Tick();
      EXPECT_EQ(controller_->GetTorrentCount(), 0u);
    });
    EXPECT_TRUE(log.Contains("removing archive torrent for file: invalid deleted file, io: 0"));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/" + name));
    if (c.leased_elsewhere) {
      // The other restore's lease outlives this torrent.
      OnCore([&] {
        EXPECT_FALSE(archive_->HasDeletedFile(hash));
        archive_->ReleaseDeletedFile(other_lease);
        EXPECT_TRUE(archive_->HasDeletedFile(hash));
      });
    }
  }
}

TEST_F(ArchiveRestoreTest, ACopyThatIsNoLongerWhatTheArchiveRecordedStaysListedAndIsNotRestored) {
  enum class Change { kMtime, kSize, kRemoved };
  struct Case {
    const char* what;
    Change change;
    const char* logged;
    int32_t error_code;
  };
  const Case cases[] = {
      {"modification time changed", Change::kMtime, "was modified, pvi[", 0},
      {"size changed, same time", Change::kSize, "was modified, pvi[", 0},
      {"copy gone", Change::kRemoved, "stat, error 2", ENOENT},
  };
  uint8_t fill = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ByteVector hash = ContentHash(fill++);
    const std::string name = "changed-" + std::to_string(fill) + ".txt";
    const std::string contents = "the version the folder wants";
    const std::string archived = ArchiveCopy(name, contents, hash);
    const int64_t recorded = ArchiveTestMtime(archived);
    switch (c.change) {
      case Change::kMtime:
        SetArchiveTestMtime(archived, recorded - 3600);
        break;
      case Change::kSize:
        WriteArchiveTestFile(archived, contents + " and more");
        SetArchiveTestMtime(archived, recorded);
        break;
      case Change::kRemoved:
        std::filesystem::remove(archived);
        break;
    }
    VavoFileEntry* entry = AddWanted(name, static_cast<int64_t>(contents.size()), hash);
    owner_.errors.clear();
    CaptureLog log;
    BaseTorrentFile* torrent = nullptr;
    OnCore([&] {
      torrent = folder_->LoadTorrent(entry, TorrentKind::kArchive, 0);
      ASSERT_NE(torrent, nullptr);
      EXPECT_EQ(torrent->state, BaseTorrentFile::State::kRecheck);
      EXPECT_EQ(torrent->GetDataPath(), archived);
      // The check holds the torrent: the controller keeps it.
      EXPECT_GT(torrent->GetRefCount(), 0);
      EXPECT_FALSE(torrent->ShouldUnload());
    });
    WaitUntilRestoreDone(torrent);
    OnCore([&] {
      ASSERT_EQ(controller_->GetTorrentCount(), 1u);
      EXPECT_NE(torrent->state, BaseTorrentFile::State::kPostDownloadWork);
      ASSERT_NE(torrent->error, nullptr);
      EXPECT_EQ(torrent->GetErrorCode(), c.error_code);
      EXPECT_FALSE(static_cast<ArchiveTorrent*>(torrent)->check_failed);
      // The copy stays leased until the torrent goes.
      EXPECT_FALSE(archive_->HasDeletedFile(hash));
    });
    EXPECT_TRUE(log.Contains(c.logged));
    EXPECT_TRUE(log.Contains("work complete"));
    ASSERT_EQ(owner_.errors.size(), 1u);
    EXPECT_EQ(owner_.errors[0].error->code(), c.error_code);
    TickUntilDeleted();
    EXPECT_FALSE(std::filesystem::exists(root_ + "/" + name));
    EXPECT_EQ(std::filesystem::exists(archived), c.change != Change::kRemoved);
    OnCore([&] {
      // Listed, and free for the next restore.
      const VavoTrashFolder::TrashedFile listed = archive_->FindDeletedFile(hash);
      EXPECT_EQ(listed.path, archived);
      EXPECT_EQ(listed.mtime, recorded);
      EXPECT_FALSE(entry->IsPresentLocally(true));
    });
    EXPECT_FALSE(Heard("OnArchiveFileRemoved " + hash.ToString()));
  }
}

TEST_F(ArchiveRestoreTest, AGoodCopyGoesBackInPlaceWithTheEntrysTimeAndLeavesTheArchive) {
  const ByteVector hash = ContentHash(42);
  const std::string contents = "restored from the archive\n";
  const std::string archived = ArchiveCopy("report.txt", contents, hash);
  // A second copy of the same content stays where it is.
  const std::string spare = ArchiveCopy("spare.txt", contents, hash);
  VavoFileEntry* entry = AddWanted("report.txt", static_cast<int64_t>(contents.size()), hash);
  CaptureLog log;
  BaseTorrentFile* torrent = nullptr;
  OnCore([&] {
    torrent = folder_->LoadTorrent(entry, TorrentKind::kArchive, 0);
    ASSERT_NE(torrent, nullptr);
    EXPECT_EQ(torrent->GetDataPath(), archived);
    // The post-download work moves the archived copy, not a download file.
    EXPECT_EQ(torrent->GetTempPath(), archived);
  });
  ASSERT_TRUE(log.WaitFor("torrent finished"));
  TickUntilDeleted();
  const std::string restored = root_ + "/report.txt";
  EXPECT_EQ(ReadArchiveTestFile(restored), contents);
  EXPECT_EQ(ArchiveTestMtime(restored), kWantedMtime);
  EXPECT_FALSE(std::filesystem::exists(archived));
  EXPECT_TRUE(log.Contains("work complete"));
  EXPECT_FALSE(log.Contains("was modified"));
  OnCore([&] {
    EXPECT_TRUE(entry->IsPresentLocally(true));
    // Only the restored copy's record went.
    const VavoTrashFolder::TrashedFile left = archive_->FindDeletedFile(hash);
    EXPECT_EQ(left.path, spare);
    const VavoTrashFolder::TrashedFile lease = archive_->ClaimDeletedFile(hash);
    ASSERT_NE(lease.record, nullptr);
    EXPECT_EQ(archive_->ClaimDeletedFile(hash).record, nullptr);
    archive_->ReleaseDeletedFile(lease);
  });
  EXPECT_TRUE(std::filesystem::exists(spare));
  EXPECT_TRUE(Heard("OnArchiveFileRemoved " + hash.ToString()));
  EXPECT_TRUE(owner_.errors.empty());
}

}  // namespace
}  // namespace zuza
