// The controller's scheduled tasks on a real, initialised folder and the
// real core thread: which events arm which task with which reason, the
// repair task's wait for a healthy folder, and the clean-up of the
// local-files tree.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/strfmt.h"
#include "core/scheduled_task.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "file_jobs/partial_download_store.h"
#include "file_jobs/passing_failure.h"
#include "file_jobs/scheduled_job.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "platform/clock_cache.h"
#include "settings/settings_values.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

// The core thread's log of task runs.
constexpr uint32_t kTaskLog = 0x1;

class ScheduledTasksTest : public FilesControllerDbTest {
 protected:
  void SetUp() override {
    // A task armed for the first time runs at once only when the monotonic
    // clock is past its interval, as it always is outside tests.
    RefreshClockCache();
    FilesControllerDbTest::SetUp();
    root_ = dir_.MakeDirs("folder");
    folder_ = NewController();
  }

  void Init() {
    InitNewFolder(*folder_, root_);
    WaitUntilControllerIdle(*folder_);
  }

  ScheduledTask* CheckMutex() { return folder_->GetCheckMutexTask()->task().get(); }
  ScheduledTask* RecheckLocked() { return folder_->GetRecheckLockedFilesTask()->task().get(); }
  ScheduledTask* FixErrors() { return folder_->GetFixFSErrorsTask()->task().get(); }
  ScheduledTask* Cleanup() { return folder_->GetCleanupLocalFilesTask().get(); }

  // Paths of the local-files tree, in tree order.
  std::vector<std::string> LocalFiles() {
    std::vector<std::string> paths;
    OnCore([&] {
      const VavoFileEntryTree& tree = *folder_->GetLocalFilesTree();
      for (auto it = tree.Begin(); it != tree.End(); it.Next()) paths.push_back(it.Get()->GetPath('/'));
    });
    return paths;
  }

  FakeClock clock_;
  std::string root_;
  std::shared_ptr<VavoFilesController> folder_;
};

TEST_F(ScheduledTasksTest, TheTasksExistUnarmedAndInitialisationArmsItsOwn) {
  OnCore([&] { folder_->SetUpNew(root_, SecretKey(), false, nullptr, disk_io_, {}); });
  const std::vector<std::function<ScheduledTask*()>> tasks = {
      [&] { return CheckMutex(); }, [&] { return RecheckLocked(); }, [&] { return FixErrors(); },
      [&] { return Cleanup(); }};
  for (const std::function<ScheduledTask*()>& task : tasks) {
    bool made = false;
    bool armed = true;
    OnCore([&] {
      ScheduledTask* made_task = task();
      made = made_task != nullptr;
      armed = made && made_task->IsArmed();
    });
    EXPECT_TRUE(made);
    EXPECT_FALSE(armed);
  }

  folder_.reset();  // set up only: never initialised
  folder_ = NewController();
  CaptureLog log;
  ScopedLogMask mask(kTaskLog);
  Init();
  EXPECT_TRUE(WaitUntilLogged(log, "ScheduledTask: \"CheckMutex\" invoked: immediately, reason:init"));
  EXPECT_TRUE(WaitUntilLogged(log, "ScheduledTask: \"RecheckLockedFiles\" invoked: immediately, reason:init"));
  WaitUntilControllerIdle(*folder_);
  // No entry was loaded with a pending disk operation.
  EXPECT_FALSE(log.Contains("\"FixFSErrors\" invoked"));
  EXPECT_FALSE(log.Contains("\"CleanupLocalFiles\" invoked"));
}

TEST_F(ScheduledTasksTest, AFolderLoadedWithPendingDiskOperationsHasThemRepaired) {
  Init();
  std::string database;
  OnCore([&] {
    VavoFileEntry* entry = AddFile(*folder_, "pending.txt");
    entry->SetFlag(VavoFileEntry::kPendingDiskOperation, true);
    folder_->SaveFiles(true, false);
    database = folder_->GetDatabaseFileName();
  });
  Release(folder_);
  folder_ = NewController();
  CaptureLog log;
  ScopedLogMask mask(kTaskLog);
  InitRestoredFolder(*folder_, root_, SavedWithDatabase(database), false);
  OnCore([&] { EXPECT_TRUE(folder_->HasFsErrorsPending()); });
  EXPECT_TRUE(WaitUntilLogged(log, "ScheduledTask: \"FixFSErrors\" invoked: immediately, reason:init"));
  WaitUntilControllerIdle(*folder_);
}

// The repair task also drops the partial-piece records of entries that
// changed, and those older than partial_piece_ttl; one exactly that old
// stays.
TEST_F(ScheduledTasksTest, TheRepairTaskDropsOutdatedPartialPieceRecords) {
  Init();
  const int32_t saved_ttl = g_main_settings.partial_piece_ttl.load();
  g_main_settings.partial_piece_ttl.store(86400);
  FakeClock clock;
  CaptureLog log;
  ScopedLogMask mask(0x2);
  VavoFileEntry* old_file = nullptr;
  VavoFileEntry* aged_file = nullptr;
  VavoFileEntry* changed_file = nullptr;
  const std::vector<StoredPartialPiece> pieces{{.piece = 5, .chunk_size = 16384, .chunks = {0, 2}}};
  OnCore([&] {
    old_file = AddFile(*folder_, "old.bin");
    aged_file = AddFile(*folder_, "aged.bin");
    changed_file = AddFile(*folder_, "changed.bin");
    PartialPieceStore& store = *folder_->GetPartialPieceStore();
    store.Store(old_file, VavoFileEntryRef(old_file), pieces);
    clock.AdvanceSeconds(1);
    store.Store(aged_file, VavoFileEntryRef(aged_file), pieces);
    store.Store(changed_file, VavoFileEntryRef(changed_file), pieces);
    // A new version of the file: its reference no longer resolves.
    changed_file->time += 1;
    clock.AdvanceSeconds(86400);
    EXPECT_TRUE(folder_->GetFixFSErrorsTask()->OnInvoke());
    EXPECT_EQ(store.Load(old_file), nullptr);
    EXPECT_EQ(store.Load(changed_file), nullptr);
    const StoredPartialFile* aged = store.Load(aged_file);
    ASSERT_NE(aged, nullptr);
    ASSERT_EQ(aged->pieces.size(), 1u);
    EXPECT_EQ(aged->pieces[0].chunks, (std::vector<uint64_t>{0, 2}));
  });
  const auto line = [](const VavoFileEntry* file, const char* why) {
    return FormatString("[%p] unload outdated partial pieces info - %s", static_cast<const void*>(file), why);
  };
  EXPECT_TRUE(log.Contains(line(old_file, "timed out")));
  EXPECT_TRUE(log.Contains(line(changed_file, "entry lock failed")));
  EXPECT_FALSE(log.Contains(line(aged_file, "")));
  g_main_settings.partial_piece_ttl.store(saved_ttl);
  WaitUntilControllerIdle(*folder_);
}

TEST_F(ScheduledTasksTest, EventsArmTheirTasksWithTheirReasons) {
  Init();
  // Armed and run at once (never run before): the state is read in the
  // same turn of the core thread.
  std::string reason;
  OnCore([&] {
    folder_->OnIgnoreListChanged();
    reason = FixErrors()->IsArmed() ? FixErrors()->GetReason() : "";
  });
  EXPECT_EQ(reason, "updated ignore list");
  OnCore([&] {
    folder_->OnStreamWhiteListChanged();
    reason = FixErrors()->GetReason();
  });
  EXPECT_EQ(reason, "updated stream white list");

  // An entry's first error bit; a second bit does not arm the task again.
  OnCore([&] {
    VavoFileEntry* entry = AddFile(*folder_, "locked.txt");
    folder_->SetEntryErrorFlags(entry, kFsErrorLocked);
    reason = RecheckLocked()->IsArmed() ? RecheckLocked()->GetReason() : "";
    folder_->ScheduleRecheckLockedFiles("marker");
    folder_->SetEntryErrorFlags(entry, kFsErrorAccessDenied);
    EXPECT_EQ(RecheckLocked()->GetReason(), "marker");
  });
  EXPECT_EQ(reason, "Add locked status for entry");

  // The folder transfer's request runs at once.
  CaptureLog log;
  ScopedLogMask mask(kTaskLog);
  OnCore([&] { folder_->RecheckLockedFilesNow(); });
  EXPECT_TRUE(WaitUntilLogged(log, "\"RecheckLockedFiles\" invoked: immediately, reason:Recheck locked files"));

  // An ID file in error is checked again when the errors are rechecked.
  OnCore([&] {
    folder_->GetMutexFile().SetError(VAVO_ERROR::SE_FS_NOT_MOUNTED_FOLDER, std::string());
    folder_->RecheckDatabaseErrors();
    reason = CheckMutex()->IsArmed() ? CheckMutex()->GetReason() : "";
  });
  EXPECT_EQ(reason, "recheck");
  WaitUntilControllerIdle(*folder_);
}

TEST_F(ScheduledTasksTest, RepairsWaitWhileTheIdFileIsInError) {
  Init();
  // The task has run: its interval counts from now.
  OnCore([&] { FixErrors()->ScheduleWithReason("first"); });
  WaitUntilOnCore([&] { return !FixErrors()->IsArmed(); });
  WaitUntilControllerIdle(*folder_);
  // A lasting error waits out the task's interval (300 s by default); a
  // shortage of descriptors, which passes by itself, seconds.
  struct Case {
    VAVO_ERROR error;
    const char* reason;
    bool soon;
  };
  const Case cases[] = {
      {VAVO_ERROR::SE_FS_NOT_MOUNTED_FOLDER, "retry later", false},
      {VAVO_ERROR::SE_TOO_MANY_OPEN_FILES, "retry soon", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.error));
    OnCore([&] {
      // The first error stays until cleared.
      folder_->GetMutexFile().SetError(VAVO_ERROR::SE_NO_ERROR, std::string());
      folder_->GetMutexFile().SetError(c.error, std::string());
    });
    std::string reason;
    int64_t due = 0;
    OnCore([&] {
      EXPECT_TRUE(folder_->GetFixFSErrorsTask()->OnInvoke());
      reason = FixErrors()->IsArmed() ? FixErrors()->GetReason() : "";
      due = FixErrors()->GetDue();
    });
    EXPECT_EQ(reason, c.reason);
    const int64_t now = CachedNowSeconds.load();
    if (c.soon) {
      EXPECT_GT(due, now);
      EXPECT_LE(due, now + kPassingFailureRetrySeconds);
    } else {
      EXPECT_GT(due, now + kPassingFailureRetrySeconds);
    }
    WaitUntilControllerIdle(*folder_);
  }

  OnCore([&] { folder_->GetMutexFile().SetError(VAVO_ERROR::SE_NO_ERROR, std::string()); });
  // On a healthy folder the run asks for no retry.
  std::string reason;
  OnCore([&] {
    folder_->ScheduleFixFSErrors("marker");
    EXPECT_TRUE(folder_->GetFixFSErrorsTask()->OnInvoke());
    reason = FixErrors()->GetReason();
  });
  EXPECT_EQ(reason, "marker");
  WaitUntilControllerIdle(*folder_);
}

TEST_F(ScheduledTasksTest, CleanupDropsTheCachedFilesTheTreeKnowsOnceTheQueueIsIdle) {
  Init();
  dir_.MakeDirs("folder/a");
  OnCore([&] {
    ASSERT_NE(AddFile(*folder_, "a", EntryType::kFolder), nullptr);
    ASSERT_NE(AddFile(*folder_, "a/x"), nullptr);
    ASSERT_NE(AddFile(*folder_, "c"), nullptr);
    VavoFileEntryTree& local = *folder_->GetLocalFilesTree();
    VavoNode* a = static_cast<VavoNode*>(local.AddChild(local.GetRoot(), "a"));
    local.AddChild(a, "x");  // known: dropped
    local.AddChild(a, "y");  // not known: kept
    local.AddChild(local.GetRoot(), "c");  // known: dropped
    local.AddChild(local.GetRoot(), "d");  // not known: kept
  });
  Gate* gate = NewGate();
  OnCore([&] {
    folder_->QueueJobNormal(VavoFilesController::EntryJobPtr(new LoggingJob("busy", "z", &log_, gate)));
  });
  ASSERT_TRUE(log_.WaitFor("busy perform"));
  bool done = true;
  OnCore([&] { done = folder_->OnCleanupLocalFiles(); });
  EXPECT_FALSE(done);
  EXPECT_EQ(LocalFiles(), (std::vector<std::string>{"a", "a/x", "a/y", "c", "d"}));

  gate->Open();
  WaitUntilControllerIdle(*folder_);
  CaptureLog log;
  OnCore([&] { done = folder_->OnCleanupLocalFiles(); });
  EXPECT_TRUE(done);
  EXPECT_EQ(LocalFiles(), (std::vector<std::string>{"a", "a/y", "d"}));
  EXPECT_TRUE(log.Contains("Removing cached entry a/x from local files tree"));
  EXPECT_TRUE(log.Contains("Removing cached entry c from local files tree"));
}

TEST_F(ScheduledTasksTest, AnEntryFromAPeerAtACachedLeafArmsTheCleanup) {
  Init();
  std::string reason = "unset";
  OnCore([&] {
    VavoFileEntryTree& local = *folder_->GetLocalFilesTree();
    VavoNode* a = static_cast<VavoNode*>(local.AddChild(local.GetRoot(), "a"));
    local.AddChild(a, "x");
    VavoFileEntry* folder_entry = AddFile(*folder_, "a", EntryType::kFolder);
    VavoFileEntry* leaf = AddFile(*folder_, "a/x");
    VavoFileEntry* elsewhere = AddFile(*folder_, "b");
    folder_->NoteEntryFromRemote(folder_entry);  // not a leaf
    folder_->NoteEntryFromRemote(elsewhere);     // not cached
    EXPECT_FALSE(Cleanup()->IsArmed());
    folder_->NoteEntryFromRemote(leaf);
    reason = Cleanup()->IsArmed() ? Cleanup()->GetReason() : "";
  });
  EXPECT_EQ(reason, "got entry from remote");
  WaitUntilControllerIdle(*folder_);
}

TEST_F(ScheduledTasksTest, RestartedTasksReplaceTheOldOnes) {
  Init();
  OnCore([&] {
    const ScheduledJob* old_check = folder_->GetCheckMutexTask();
    const ScheduledTask* old_cleanup = Cleanup();
    folder_->RestartTasks();
    EXPECT_NE(folder_->GetCheckMutexTask(), old_check);
    EXPECT_NE(Cleanup(), old_cleanup);
    EXPECT_FALSE(CheckMutex()->IsArmed());
    // The new task makes its job as the old one did.
    EXPECT_TRUE(folder_->GetCheckMutexTask()->OnInvoke());
    EXPECT_EQ(folder_->GetCheckMutexTask()->alive(), 1);
  });
  WaitUntilControllerIdle(*folder_);
  OnCore([&] { EXPECT_EQ(folder_->GetCheckMutexTask()->alive(), 0); });
}

}  // namespace

}  // namespace zuza
