// The jobs that remove paths from disk or confirm that they are gone, and
// the reconciliation of a scanned folder's names with its entries: real
// files, the controller's real queue and its SQLite database. Entries that
// stand for files on disk are made by indexing those files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "entries/vavo_file_entry.h"
#include "file_jobs/file_location.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/new_entry_job.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "file_jobs/recording_torrent_controller.h"
#include "file_jobs/remove_path_job.h"
#include "file_jobs/remove_unknown_path_job.h"
#include "file_jobs/verify_files_removed_job.h"
#include "files/vavo_handle.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/test_files_controller.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

class RemovalJobsTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("root");
    folder_ = NewController();
    InitNewFolder(*folder_, root_);
    OnCore([&] {
      folder_->SetListener(&listener_);
      folder_->GetRunContext()->set_torrent_controller(torrents_);
    });
  }

  void TearDown() override {
    OnCore([&] { folder_->SetListener(nullptr); });
    FilesControllerDbTest::TearDown();
  }

  void IndexPath(const std::string& relative, EntryType type) {
    IndexItem(*folder_, root_ + "/" + relative, type);
  }

  // An entry with content that nothing on this device holds: wanted
  // elsewhere, or (with placeholder) shown by a placeholder file.
  void AddUnheldFile(const std::string& relative, bool placeholder) {
    OnCore([&] {
      VavoFileEntry* entry = AddFile(*folder_, relative);
      entry->size = 8;
      entry->total_pieces = 1;
      entry->SetSelectedForDownload(false);
      entry->SetPlaceholder(placeholder);
    });
  }

  void QueueOnFolder(BaseEntryJob* job) {
    OnCore([&] { folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(job)); });
    WaitUntilControllerIdle(*folder_);
  }

  void RemoveThroughJob(const std::string& relative, bool mark_removed) {
    OnCore([&] {
      folder_->QueueJobNormal(
          VavoFilesController::EntryJobPtr(new RemovePathJob(folder_->FindEntry(relative), mark_removed)));
    });
    WaitUntilControllerIdle(*folder_);
  }

  VavoFileEntry TreeEntry(const std::string& relative) { return TreeEntryCopy(*folder_, relative); }

  bool Heard(const std::string& call) {
    bool heard = false;
    OnCore([&] {
      for (const std::string& line : listener_.calls) heard = heard || line == call;
    });
    return heard;
  }

  // The transfers the jobs stopped; read once the controller is idle.
  std::vector<RecordingTorrentController::Removal> Removals() const { return torrents_->removals; }

  std::string root_;
  std::shared_ptr<VavoFilesController> folder_;
  RecordingFilesControllerListener listener_;
  std::shared_ptr<RecordingTorrentController> torrents_ = std::make_shared<RecordingTorrentController>();
};

// A file, or a folder with everything below it, leaves the disk; the
// strategy then takes the entry off this device and the owner hears of it.
TEST_F(RemovalJobsTest, RemovePathJobDeletesFileOrSubtreeAndRemovesEntry) {
  struct Case {
    const char* path;
    EntryType type;
    const char* file;
  };
  const Case cases[] = {
      {"a.txt", EntryType::kFile, "a.txt"},
      {"dir", EntryType::kFolder, "dir/deep/b.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    dir_.MakeDirs("root/dir/deep");
    const std::string on_disk = dir_.WriteFile(std::string("root/") + c.file, "contents");
    IndexPath(c.path, c.type);
    ASSERT_TRUE(TreeEntry(c.path).IsPresentLocally(true));
    ASSERT_TRUE(EntryExists(on_disk));
    CaptureLog log;
    // The controller is idle: nothing else writes the record meanwhile.
    torrents_->removals.clear();
    RemoveThroughJob(c.path, false);
    EXPECT_FALSE(EntryExists(on_disk));
    EXPECT_FALSE(EntryExists(root_ + "/" + c.path));
    EXPECT_TRUE(log.Contains("Removed entry \"" + root_ + "/" + c.path + "\" from this device"));
    const VavoFileEntry entry = TreeEntry(c.path);
    EXPECT_FALSE(entry.IsSelectedForDownload());
    // The disk operation the removal queued has been applied.
    EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kPendingDiskOperation));
    EXPECT_TRUE(Heard(std::string("OnPathRemoved ") + c.path + " false"));
    // The job stops the transfer first; the strategy that takes the entry
    // off this device asks again for each file below it, and so does the
    // entry job it queues.
    const std::vector<RecordingTorrentController::Removal> removals = Removals();
    ASSERT_FALSE(removals.empty());
    EXPECT_EQ(removals.front(), (RecordingTorrentController::Removal{c.path, "RemovePathJob"}));
    EXPECT_NE(std::find(removals.begin(), removals.end(),
                        RecordingTorrentController::Removal{c.file, "FilesControllerStrategy::RemoveEntry"}),
              removals.end());
  }
}

// A file deleted meanwhile is logged as gone, and its entry is removed all
// the same.
TEST_F(RemovalJobsTest, RemovePathJobOnVanishedFileStillRemovesEntry) {
  const std::string path = dir_.WriteFile("root/a.txt", "contents");
  IndexPath("a.txt", EntryType::kFile);
  ASSERT_EQ(unlink(path.c_str()), 0);
  CaptureLog log;
  RemoveThroughJob("a.txt", false);
  EXPECT_TRUE(
      log.Contains("Not removed entry \"" + path + "\" from this device - entry does not exists anymore"));
  EXPECT_FALSE(TreeEntry("a.txt").HasFlag(VavoFileEntry::kPendingDiskOperation));
  EXPECT_TRUE(Heard("OnPathRemoved a.txt false"));
}

// An entry that nothing on disk stands for is left alone, and so is the
// file of the same name that is there.
TEST_F(RemovalJobsTest, RemovePathJobSkipsEntryNotRepresentedOnDisk) {
  const std::string path = dir_.WriteFile("root/a.txt", "contents");
  AddUnheldFile("a.txt", false);
  CaptureLog log;
  RemoveThroughJob("a.txt", false);
  EXPECT_TRUE(log.Contains("Won't remove entry \"" + path + "\" - not represented on disk"));
  EXPECT_EQ(ContentsOf(path), "contents");
  EXPECT_FALSE(TreeEntry("a.txt").HasFlag(VavoFileEntry::kPendingDiskOperation));
  EXPECT_FALSE(Heard("OnPathRemoved a.txt false"));
}

// A placeholder stays unless the entry is to be marked removed; then its
// file goes like any file and the entry is removed for the folder.
TEST_F(RemovalJobsTest, RemovePathJobRemovesPlaceholderOnlyWhenMarkingRemoved) {
  const std::string placeholder = dir_.WriteFile("root/a.txt.zelv", "");
  AddUnheldFile("a.txt", true);
  {
    CaptureLog log;
    RemoveThroughJob("a.txt", false);
    EXPECT_TRUE(
        log.Contains("Won't remove entry \"" + placeholder + "\" from this device, it is a placeholder"));
    EXPECT_TRUE(EntryExists(placeholder));
    EXPECT_TRUE(Removals().empty()) << "skipped before the transfer is touched";
  }
  RemoveThroughJob("a.txt", true);
  EXPECT_EQ(Removals(), (std::vector<RecordingTorrentController::Removal>{
                           {"a.txt", "RemovePathJob"},
                           {"a.txt", "ReadWriteStrategy::RemoveEntry"},
                           {"a.txt", "FilesControllerStrategy::RemoveEntry"},
                           {"a.txt", "FileEntryJob"}}));
  EXPECT_FALSE(EntryExists(placeholder));
  EXPECT_EQ(TreeEntry("a.txt").state, EntryState::kDeleted);
  EXPECT_TRUE(Heard("OnPathRemoved a.txt true"));
}

// A named stream reached by its tree path is not removed on its own, with
// or without marking: the job skips it, and its file stays.
TEST_F(RemovalJobsTest, RemovePathJobLeavesANamedStreamToItsFile) {
  const std::string path = dir_.WriteFile("root/a.txt", "contents");
  IndexPath("a.txt", EntryType::kFile);
  OnCore([&] { ASSERT_NE(AddFile(*folder_, "a.txt/comment", EntryType::kStream), nullptr); });
  for (const bool mark_removed : {false, true}) {
    SCOPED_TRACE(mark_removed);
    CaptureLog log;
    RemoveThroughJob("a.txt/comment", mark_removed);
    EXPECT_TRUE(log.Contains("Won't remove entry \"" + path + "/comment\" - it is a stream of its file"));
    EXPECT_EQ(ContentsOf(path), "contents");
    EXPECT_EQ(TreeEntry("a.txt/comment").state, EntryState::kCreated);
    EXPECT_FALSE(Heard(std::string("OnPathRemoved a.txt/comment ") + (mark_removed ? "true" : "false")));
  }
}

// The user removes a file from this device: the strategy queues the job
// that deletes it.
TEST_F(RemovalJobsTest, RemoveVavoFileQueuesTheRemoval) {
  const std::string path = dir_.WriteFile("root/a.txt", "contents");
  IndexPath("a.txt", EntryType::kFile);
  OnCore([&] { folder_->GetStrategy()->RemoveVavoFile(folder_->FindEntry("a.txt"), false); });
  WaitUntilControllerIdle(*folder_);
  EXPECT_FALSE(EntryExists(path));
  EXPECT_TRUE(Heard("OnPathRemoved a.txt false"));
}

TEST_F(RemovalJobsTest, RemoveUnknownPathJobDeletesWholeFolder) {
  dir_.MakeDirs("root/unknown/deep");
  dir_.WriteFile("root/unknown/deep/c.txt", "x");
  QueueOnFolder(new RemoveUnknownPathJob(root_ + "/unknown", VavoHandleKind::kFolder));
  EXPECT_FALSE(EntryExists(root_ + "/unknown"));
}

// A path this user may not delete is logged and left for the next scan.
TEST(RemoveUnknownPath, PermissionDeniedIsLoggedAndLeft) {
  TempDir dir;
  dir.MakeDirs("root/locked");
  dir.WriteFile("root/locked/c.txt", "x");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.Path("root").c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.Path("root/locked").c_str(), 0555), 0);
  const int status = RunUnprivileged(
      dir.path().c_str(),
      [](void*) {
        std::shared_ptr<VavoFilesController> controller =
            MakeTestFilesController(MakeTestFolderSettings(), "root");
        CaptureLog log;
        RemoveUnknownPathJob job("root/locked/c.txt", VavoHandleKind::kFile);
        if (job.Setup(controller.get()) != JobState::kPerformDisk) return 1;
        if (!job.Perform(controller.get())) return 2;
        return log.Contains(
                   "Unable to remove unknown path \"root/locked/c.txt\" - 13, will attempt on next periodic "
                   "rescan")
                   ? 0
                   : 3;
      },
      nullptr);
  ASSERT_EQ(chmod(dir.Path("root/locked").c_str(), 0755), 0);
  ASSERT_NE(status, kCannotDropPrivileges);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(EntryExists(dir.Path("root/locked/c.txt")));
}

// A scan that did not see a file has the drive verified first; the entry
// is removed only when the drive test passes.
TEST_F(RemovalJobsTest, MissingEntriesAreRemovedOnlyAfterDriveTestPasses) {
  struct Case {
    const char* name;
    bool drive_gone;
    EntryState state;
  };
  const Case cases[] = {
      {"drive present", false, EntryState::kDeleted},
      {"drive gone", true, EntryState::kCreated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.WriteFile("root/a.txt", "contents");
    IndexPath("a.txt", EntryType::kFile);
    ASSERT_EQ(unlink(path.c_str()), 0);
    // Without the folder that holds the ID file the drive test cannot
    // write its file.
    const std::string prefs = root_ + "/.vavo";
    const std::string moved = dir_.Path("vavo-away");
    if (c.drive_gone) {
      ASSERT_EQ(rename(prefs.c_str(), moved.c_str()), 0);
    }
    CaptureLog log;
    OnCore([&] { folder_->ReconcileScannedFolder(nullptr, {"other.txt"}, false); });
    WaitUntilControllerIdle(*folder_);
    EXPECT_TRUE(log.Contains("will verify that drive is mounted before proceeding path"));
    EXPECT_EQ(TreeEntry("a.txt").state, c.state);
    EXPECT_EQ(log.Contains("looks like drive was removed"), c.drive_gone);
    if (c.drive_gone) {
      ASSERT_EQ(rename(moved.c_str(), prefs.c_str()), 0);
    }
  }
}

// Entries that the scan saw, that wait for a disk operation or that nothing
// on disk stands for lead to no removal and no drive test.
TEST_F(RemovalJobsTest, ReconcileLeavesSeenAndUnrepresentedEntries) {
  dir_.WriteFile("root/seen.txt", "contents");
  IndexPath("seen.txt", EntryType::kFile);
  OnCore([&] { AddFile(*folder_, "pending.txt")->SetFlag(VavoFileEntry::kPendingDiskOperation, true); });
  AddUnheldFile("remote.txt", false);
  AddUnheldFile("ph.txt", true);
  CaptureLog log;
  OnCore([&] { folder_->ReconcileScannedFolder(nullptr, {"seen.txt", "ph.txt.zelv"}, false); });
  WaitUntilControllerIdle(*folder_);
  EXPECT_TRUE(log.Contains("skipping file \"pending.txt\" - error creating on disk"));
  EXPECT_FALSE(log.Contains("will verify that drive is mounted"));
  EXPECT_EQ(TreeEntry("seen.txt").state, EntryState::kCreated);
  EXPECT_EQ(TreeEntry("remote.txt").state, EntryState::kCreated);
  EXPECT_EQ(TreeEntry("ph.txt").state, EntryState::kCreated);
}

}  // namespace

}  // namespace zuza
