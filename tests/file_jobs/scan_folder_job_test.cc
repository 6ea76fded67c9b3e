// Folder scans on real folders, through the controller's real queue, pool
// and SQLite database: what a scan indexes, what it hands on as removed,
// how a second scan of a waiting one's folder is dropped, and what a listing
// that fails leaves alone.

#include "file_jobs/scan_folder_job.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "core/core_lock.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "file_jobs/scan_options.h"
#include "file_jobs/vavo_mutex_file.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/test_files_controller.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// A created entry of the folder, made as a local version.
VavoFileEntry* AddTreeEntry(VavoFilesController& controller, const std::string& path, EntryType type) {
  VavoFileEntry entry = VavoFileEntry::ConstructForPath(*controller.GetFolderKey(), PathVector(path),
                                                        controller.GetRootPath(), type);
  entry.state = EntryState::kCreated;
  entry.mtime = 1700000000;
  return controller.GetTree().AddEntry(entry);
}

class ScanFolderJobTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("root");
    folder_ = NewController();
    InitNewFolder(*folder_, root_);
  }

  // A scan of the absolute path; waits until every job it led to is done.
  void Scan(const std::string& path, ScanOptions options = {}) {
    OnCore([&] { folder_->QueueScanFolder(path, options); });
    WaitUntilControllerIdle(*folder_);
  }

  EntryState StateOf(const std::string& relative) { return TreeEntryCopy(*folder_, relative).state; }

  std::string root_;
  std::shared_ptr<VavoFilesController> folder_;
};

// The first scan indexes every level, the new folders' contents through
// their own scans, and counts what it found in the pass's state; a later
// scan hands the names no longer on disk on as removals.
TEST_F(ScanFolderJobTest, IndexesEveryLevelThenRemovesWhatLeftTheDisk) {
  dir_.MakeDirs("root/sub/deep");
  dir_.WriteFile("root/a.txt", "alpha");
  dir_.WriteFile("root/sub/b.txt", "beta");
  dir_.WriteFile("root/sub/deep/c.txt", "gamma");
  dir_.MakeDirs("root/empty");

  auto state = std::make_shared<SharedScanState>();
  ScanOptions options;
  options.state = state;
  Scan(root_, options);
  options.state.reset();
  for (const char* path : {"a.txt", "sub", "sub/b.txt", "sub/deep", "sub/deep/c.txt", "empty"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(StateOf(path), EntryState::kCreated);
  }
  EXPECT_FALSE(TreeEntryCopy(*folder_, "sub/deep/c.txt").file_hash.IsEmpty());
  EXPECT_EQ(state->files.load(), 3u);
  // The preferences folder is listed too.
  EXPECT_EQ(state->folders.load(), 4u);
  EXPECT_EQ(state->bytes.load(), 14u);

  ASSERT_EQ(unlink(dir_.Path("root/sub/b.txt").c_str()), 0);
  ASSERT_EQ(rmdir(dir_.Path("root/empty").c_str()), 0);
  Scan(root_);
  EXPECT_EQ(StateOf("sub/b.txt"), EntryState::kDeleted);
  EXPECT_EQ(StateOf("empty"), EntryState::kDeleted);
  EXPECT_EQ(StateOf("a.txt"), EntryState::kCreated);
  EXPECT_EQ(StateOf("sub/deep/c.txt"), EntryState::kCreated);
}

// Slices end at the batch limit and continue where the listing stopped:
// every name of a directory larger than one slice is handed on, the few
// the folder takes in are indexed wherever the listing put them, and none
// is taken for removed afterwards. Most names are ignored files, which the
// controller drops as soon as it gets them.
TEST_F(ScanFolderJobTest, ADirectoryLargerThanOneSliceIsScannedWhole) {
  constexpr int kNames = 25000;
  constexpr int kKept = 10;
  const std::string big = dir_.MakeDirs("root/big");
  for (int i = 0; i < kNames - kKept; ++i) {
    const std::string path = big + "/f" + std::to_string(i) + ".tmp";
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  for (int i = 0; i < kKept; ++i) dir_.WriteFile("root/big/kept" + std::to_string(i), "kept");
  // The folder's entry first, so that the root's scan goes on into it.
  IndexItem(*folder_, big, EntryType::kFolder);
  WaitUntilControllerIdle(*folder_);

  auto state = std::make_shared<SharedScanState>();
  ScanOptions options;
  options.state = state;
  Scan(big, options);
  EXPECT_EQ(state->files.load(), static_cast<uint64_t>(kNames));
  for (int i = 0; i < kKept; ++i) EXPECT_EQ(StateOf("big/kept" + std::to_string(i)), EntryState::kCreated);

  CaptureLog log;
  Scan(root_);
  EXPECT_FALSE(log.Contains("will verify that drive is mounted"));
}

TEST(ScanFolderJobBatch, TheLimitShrinksWithTheQueueButNotBelowTen) {
  struct Case {
    size_t waiting;
    int32_t limit;
  };
  const Case cases[] = {{0, 10000}, {1, 9999}, {9990, 10}, {9995, 10}, {20000, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waiting);
    EXPECT_EQ(ScanFolderJob::BatchLimit(c.waiting), c.limit);
  }
}

// A scan waiting for a folder stands for the scans of its class below it;
// other classes, scans that ignore the marks, and scans queued after the
// waiting one is gone are kept.
TEST_F(ScanFolderJobTest, AWaitingScanDropsLaterScansOfItsClassBelowIt) {
  using JobPtr = VavoFilesController::EntryJobPtr;
  OnCore([&] {
    AddFile(*folder_, "sub", EntryType::kFolder);
    AddFile(*folder_, "sub/deep", EntryType::kFolder);
  });
  const std::string sub = root_ + "/sub";
  const std::string deep = root_ + "/sub/deep";
  ScanOptions quick;
  ScanOptions full;
  full.full_check = true;
  ScanOptions unmarked;
  unmarked.ignore_pending = true;
  OnCore([&] {
    VavoFilesController& fc = *folder_;
    JobPtr waiting(new ScanFolderJob(fc, nullptr, sub, false, quick, nullptr));
    ASSERT_TRUE(waiting->valid);
    EXPECT_FALSE(JobPtr(new ScanFolderJob(fc, nullptr, sub, false, quick, nullptr))->valid);
    EXPECT_FALSE(JobPtr(new ScanFolderJob(fc, nullptr, deep, true, quick, nullptr))->valid);
    EXPECT_TRUE(JobPtr(new ScanFolderJob(fc, nullptr, deep, false, full, nullptr))->valid);
    EXPECT_TRUE(JobPtr(new ScanFolderJob(fc, nullptr, deep, false, unmarked, nullptr))->valid);
    EXPECT_TRUE(JobPtr(new ScanFolderJob(fc, nullptr, root_, false, quick, nullptr))->valid)
        << "a mark below does not stand for the folder above";
    waiting.reset();
    EXPECT_TRUE(JobPtr(new ScanFolderJob(fc, nullptr, deep, false, quick, nullptr))->valid);
  });
}

// A peer's deletion may free the node a waiting scan marked: the scan lets
// its mark go without touching it, and a new folder of the name is free.
TEST_F(ScanFolderJobTest, AMarkedFolderDeletedMeanwhileIsNoError) {
  using JobPtr = VavoFilesController::EntryJobPtr;
  OnCore([&] { AddFile(*folder_, "sub", EntryType::kFolder); });
  const std::string sub = root_ + "/sub";
  OnCore([&] {
    VavoFilesController& fc = *folder_;
    JobPtr waiting(new ScanFolderJob(fc, nullptr, sub, false, ScanOptions{}, nullptr));
    ASSERT_TRUE(waiting->valid);
    fc.GetTree().DeleteNode(fc.GetTree().FindNode("sub"));
    AddFile(fc, "sub", EntryType::kFolder);
    waiting.reset();
    const VavoNode* node = fc.GetTree().FindNode("sub");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->GetFlags() & (ScanFolderJob::kPendingClass0 | ScanFolderJob::kPendingClass1), 0);
    EXPECT_TRUE(JobPtr(new ScanFolderJob(fc, nullptr, sub, false, ScanOptions{}, nullptr))->valid);
  });
}

// Known children are matched under the names they have on disk: a
// placeholder under its placeholder file's name.
TEST_F(ScanFolderJobTest, APlaceholderIsSeenUnderItsPlaceholderFile) {
  OnCore([&] {
    VavoFileEntry* entry = AddFile(*folder_, "ph.txt");
    entry->size = 8;
    entry->total_pieces = 1;
    entry->SetSelectedForDownload(false);
    entry->SetPlaceholder(true);
  });
  dir_.WriteFile("root/ph.txt.zelv", "");
  CaptureLog log;
  Scan(root_);
  EXPECT_FALSE(log.Contains("will verify that drive is mounted"));
  EXPECT_EQ(StateOf("ph.txt"), EntryState::kCreated);
  EXPECT_EQ(StateOf("ph.txt.zelv"), EntryState::kInvalid);
}

// A folder emptied together with its ".vavo" folder looks like a drive
// that went away: the entries stay and the ID file reports it.
TEST_F(ScanFolderJobTest, AnEmptiedFolderWithoutItsPreferencesKeepsItsEntries) {
  dir_.WriteFile("root/a.txt", "alpha");
  dir_.WriteFile("root/b.txt", "beta");
  Scan(root_);
  ASSERT_EQ(StateOf("a.txt"), EntryState::kCreated);
  ASSERT_EQ(unlink(dir_.Path("root/a.txt").c_str()), 0);
  ASSERT_EQ(unlink(dir_.Path("root/b.txt").c_str()), 0);
  ASSERT_EQ(rename(dir_.Path("root/.vavo").c_str(), dir_.Path("vavo-away").c_str()), 0);
  Scan(root_);
  EXPECT_EQ(StateOf("a.txt"), EntryState::kCreated);
  EXPECT_EQ(StateOf("b.txt"), EntryState::kCreated);
  VAVO_ERROR state = VAVO_ERROR::SE_NO_ERROR;
  OnCore([&] { state = folder_->GetMutexFile().GetState(); });
  EXPECT_EQ(state, VAVO_ERROR::SE_FS_NO_FOLDER);
  ASSERT_EQ(rename(dir_.Path("vavo-away").c_str(), dir_.Path("root/.vavo").c_str()), 0);
}

// With only its ID file gone, an emptied folder keeps its entries once
// the ID file's last check is older than the 15 s its answer is kept for.
TEST_F(ScanFolderJobTest, AnEmptiedFolderWithoutItsIdFileKeepsItsEntriesOnceTheLastCheckIsOld) {
  FakeClock clock(GetMonotonicMs() * 1000000ull + 60000000000ull);
  RefreshClockCache();
  dir_.WriteFile("root/a.txt", "alpha");
  Scan(root_);
  OnCore([&] { folder_->GetMutexFile().Check(true); });
  ASSERT_EQ(StateOf("a.txt"), EntryState::kCreated);
  ASSERT_EQ(unlink(dir_.Path("root/a.txt").c_str()), 0);
  ASSERT_EQ(unlink(dir_.Path("root/.vavo/ID").c_str()), 0);
  clock.AdvanceSeconds(16);
  RefreshClockCache();
  Scan(root_);
  EXPECT_EQ(StateOf("a.txt"), EntryState::kCreated);
  VAVO_ERROR state = VAVO_ERROR::SE_NO_ERROR;
  OnCore([&] { state = folder_->GetMutexFile().GetState(); });
  EXPECT_NE(state, VAVO_ERROR::SE_NO_ERROR);
}

// A folder this user cannot list: the folder's entry gets the access-denied
// bit, its children stay as they are and no sub-folder is scanned. Run by
// the job's phases in turn, as user 65534, on a folder of the child's own.
TEST(ScanFolderJobUnreadable, AFolderThatCannotBeListedIsMarkedAndKeepsItsEntries) {
  TempDir dir;
  dir.MakeDirs("root/locked");
  dir.WriteFile("root/locked/x.txt", "inside");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.Path("root").c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.Path("root/locked").c_str(), 0), 0);
  const int status = RunUnprivileged(
      dir.path().c_str(),
      [](void*) {
        std::shared_ptr<TransferSettings> settings = MakeTestFolderSettings();
        RunContext context{SettingsView(g_main_settings)};
        context.set_settings(settings);
        std::shared_ptr<VavoFilesController> controller = VavoFilesController::Create(MakeRunContext(context), 0);
        // The child stands in for the core thread, which sets controllers up and
        // completes their jobs.
        CoreLock core_lock;
        controller->SetUpNew("root", SecretKey(), false, nullptr, nullptr, {});
        VavoFileEntry* locked = AddTreeEntry(*controller, "locked", EntryType::kFolder);
        AddTreeEntry(*controller, "locked/x.txt", EntryType::kFile);
        CaptureLog log;
        ScanFolderJob job(*controller, locked, "root/locked", true, ScanOptions{}, nullptr);
        if (job.Setup(controller.get()) != JobState::kPerformDisk) return 1;
        if (!job.Perform(controller.get())) return 2;
        job.Complete(controller.get());
        if (!log.Contains("scan folder job for path \"root/locked\" failed, error = 13")) return 3;
        if (!(controller->FindEntry("locked")->fs_error_type & kFsErrorAccessDenied)) return 4;
        if (controller->FindEntry("locked/x.txt")->state != EntryState::kCreated) return 5;
        return controller->IsQueueIdle() ? 0 : 6;
      },
      nullptr);
  chmod(dir.Path("root/locked").c_str(), 0755);
  ASSERT_NE(status, kCannotDropPrivileges);
  EXPECT_EQ(status, 0);
}

}  // namespace

}  // namespace zuza
