// The periodic recheck of entries marked locked or access-denied: through
// the folder's job queue on real files, and, for files this user may not
// read, by the job's phases in turn as another user.

#include "file_jobs/recheck_locked_files_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "core/scheduled_task.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/scheduled_job.h"
#include "files/path_vector.h"
#include "files_controller/local_changes_fixture.h"
#include "files_controller/test_files_controller.h"
#include "files_controller/vavo_files_controller.h"
#include "platform/clock_cache.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

constexpr char kSkipLine[] =
    "Setup entry job \"RecheckLockedFilesJob\" for path \"\", next state is \"SKIP\"";

// The folder with its "RecheckLockedFiles" task, which builds the job as the
// controller's task does and counts the jobs it built. A task armed to run
// at once builds its next job on the core thread's next pass.
class RecheckLockedFilesJobTest : public LocalChangesTest {
 protected:
  void SetUp() override {
    LocalChangesTest::SetUp();
    OnCore([&] {
      scheduled_ =
          std::make_unique<ScheduledJob>([] { return 600; },
                                         [this] {
                                           ++builds_;
                                           auto* job = new RecheckLockedFilesJob();
                                           job->Bind(scheduled_.get());
                                           folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(job));
                                         },
                                         "RecheckLockedFiles");
    });
  }

  void TearDown() override {
    WaitUntilControllerIdle(*folder_);
    OnCore([&] { scheduled_.reset(); });
    LocalChangesTest::TearDown();
  }

  // One run of the task's job, and whatever it queued, to the end; then a
  // pass of the core thread, where a task armed to run at once would build
  // its next job.
  void RunRecheck() {
    bool built = false;
    OnCore([&] { built = scheduled_->OnInvoke(); });
    ASSERT_TRUE(built);
    WaitUntilControllerIdle(*folder_);
    SyncWithMessageThread();
    WaitUntilControllerIdle(*folder_);
  }

  void Mark(VavoFileEntry* entry, uint8_t bits) {
    OnCore([&] { folder_->SetEntryErrorFlags(entry, bits); });
  }

  uint8_t MarksOf(const std::string& path) {
    uint8_t marks = 0xFF;
    OnCore([&] {
      if (const VavoFileEntry* entry = folder_->GetEntryByPath(path)) marks = entry->fs_error_type;
    });
    return marks;
  }

  std::unique_ptr<ScheduledJob> scheduled_;
  std::atomic<int> builds_{0};
};

TEST_F(RecheckLockedFilesJobTest, NothingMarkedEndsInSetup) {
  AddIndexed("a.txt", "contents");
  CaptureLog log;
  RunRecheck();
  EXPECT_TRUE(log.Contains(kSkipLine));
  EXPECT_FALSE(log.Contains("start RecheckLockedFilesJob"));
  EXPECT_EQ(builds_.load(), 1);
}

// A file locked when it last changed is indexed afresh once readable; one
// that vanished meanwhile is examined as removed. With nothing left marked
// the task stays as it was.
TEST_F(RecheckLockedFilesJobTest, FilesAccessibleAgainLoseTheirMarksAndAreExaminedAgain) {
  VavoFileEntry* changed = AddIndexed("changed.txt", "old");
  VavoFileEntry* vanished = AddIndexed("vanished.txt", "bytes");
  AddIndexed("unmarked.txt", "same");
  dir_.WriteFile("folder/changed.txt", "written while locked");
  ASSERT_EQ(unlink(Abs("vanished.txt").c_str()), 0);
  Mark(changed, kFsErrorLocked);
  Mark(vanished, kFsErrorAccessDenied);

  CaptureLog log;
  RunRecheck();

  EXPECT_TRUE(log.Contains("start RecheckLockedFilesJob \"" + root_ + "\" "));
  EXPECT_TRUE(log.Contains("finished RecheckLockedFilesJobd \"" + root_ + "\" "));
  EXPECT_EQ(MarksOf("changed.txt"), 0);
  EXPECT_EQ(MarksOf("vanished.txt"), 0);
  EXPECT_EQ(TreeEntryCopy(*folder_, "changed.txt").size, int64_t{20});
  EXPECT_EQ(StateOf("vanished.txt"), EntryState::kDeleted);
  EXPECT_EQ(StateOf("unmarked.txt"), EntryState::kCreated);
  int32_t locked = -1;
  bool armed = true;
  OnCore([&] {
    locked = folder_->GetLockedEntries();
    armed = scheduled_->task()->IsArmed();
  });
  EXPECT_EQ(locked, 0);
  EXPECT_FALSE(armed);
  EXPECT_EQ(builds_.load(), 1);

  // Nothing is marked now: the next run ends in its setup.
  CaptureLog next;
  RunRecheck();
  EXPECT_TRUE(next.Contains(kSkipLine));
}

// As user 65534: a file it may not read, and one in a folder it may not
// search, keep the access-denied mark, and the task is armed again with its
// reason; a file it may read loses the mark, as does a vanished one.
TEST(RecheckLockedFilesUnprivileged, FilesStillDeniedKeepTheirMarksAndArmTheTaskAgain) {
  TempDir dir;
  dir.MakeDirs("root/closed");
  dir.WriteFile("root/closed/inner.txt", "hidden");
  const std::string secret = dir.WriteFile("root/secret.txt", "unreadable");
  const std::string open = dir.WriteFile("root/open.txt", "readable");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.Path("root").c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.Path("root/closed").c_str(), 0700), 0);
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  ASSERT_EQ(chmod(open.c_str(), 0644), 0);
  std::shared_ptr<TransferSettings> settings = MakeTestFolderSettings();
  const int status = RunUnprivileged(
      dir.path().c_str(),
      [](void* raw) {
        RefreshClockCache();
        auto controller =
            MakeTestFilesController(*static_cast<std::shared_ptr<TransferSettings>*>(raw), "root");
        const std::pair<const char*, EntryType> items[] = {{"closed", EntryType::kFolder},
                                                           {"closed/inner.txt", EntryType::kFile},
                                                           {"secret.txt", EntryType::kFile},
                                                           {"open.txt", EntryType::kFile},
                                                           {"missing.txt", EntryType::kFile}};
        for (const auto& [path, type] : items) {
          VavoFileEntry entry =
              VavoFileEntry::ConstructForPath(*controller->GetFolderKey(), PathVector(path), "root", type);
          entry.state = EntryState::kCreated;
          VavoFileEntry* added = controller->InsertEntry(entry);
          if (!added) return 1;
          if (type == EntryType::kFile)
            controller->SetEntryErrorFlags(
                added, path == std::string("missing.txt") ? kFsErrorLocked : kFsErrorAccessDenied);
        }
        int builds = 0;
        ScheduledJob scheduled([] { return 600; }, [&builds] { ++builds; }, "RecheckLockedFiles");
        CaptureLog log;
        {
          RecheckLockedFilesJob job;
          job.Bind(&scheduled);
          if (job.Setup(controller.get()) != JobState::kPerformDisk) return 2;
          if (!job.Perform(controller.get())) return 3;
          job.Complete(controller.get());
        }
        if (!log.Contains("Unable to check locked state for file \"root/closed/inner.txt\" - 13")) return 4;
        if (log.Contains("Unable to check locked state for file \"root/secret.txt\"")) return 5;
        const std::pair<const char*, uint8_t> expected[] = {{"closed/inner.txt", kFsErrorAccessDenied},
                                                            {"secret.txt", kFsErrorAccessDenied},
                                                            {"open.txt", 0},
                                                            {"missing.txt", 0}};
        for (const auto& [path, marks] : expected) {
          if (controller->GetEntryByPath(path)->fs_error_type != marks) return 6;
        }
        if (controller->GetLockedEntries() != 2) return 7;
        if (!scheduled.task()->IsArmed()) return 8;
        if (scheduled.task()->GetReason() != "Recheck locked files completed") return 9;
        // The job is gone: the task, due at once, builds the next.
        scheduled.task()->OnLoop();
        return builds == 1 ? 0 : 10;
      },
      &settings);
  ASSERT_EQ(chmod(dir.Path("root/closed").c_str(), 0755), 0);
  ASSERT_NE(status, kCannotDropPrivileges);
  EXPECT_EQ(status, 0);
}

}  // namespace

}  // namespace zuza
