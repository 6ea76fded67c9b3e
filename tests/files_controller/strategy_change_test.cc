// Replacing a folder's strategy at run time, and when the folder is quiet
// enough for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/vavo_trash_folder.h"
#include "base/bytevector.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/queue_options.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "file_jobs/vavo_mutex_file.h"
#include "file_strategies/strategy_fixture.h"
#include "files/path_vector.h"
#include "files_controller/files_controller_db_fixture.h"
#include "files_controller/job_queue_fixture.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "support/capture_log.h"
#include "support/file_checks.h"

namespace zuza {

namespace {

class StrategyChangeTest : public StrategyTest {};

TEST_F(StrategyChangeTest, ANewStrategyReplacesTheOldOneWhichIsReleased) {
  // The test body stands in for the core message thread.
  CoreLock core_lock;
  std::weak_ptr<FilesControllerStrategy> old = controller_->GetStrategy();
  ASSERT_FALSE(old.expired());
  CaptureLog log;
  controller_->ChangeStrategy();
  EXPECT_TRUE(old.expired());
  ASSERT_NE(controller_->GetStrategy(), nullptr);
  EXPECT_FALSE(controller_->IsStopped());
  EXPECT_TRUE(log.Contains("]: strategy changed to ReadWriteStrategy"));
}

TEST_F(StrategyChangeTest, AStorageThatTurnedReadOnlyGetsItsStrategy) {
  // The test body stands in for the core message thread.
  CoreLock core_lock;
  ASSERT_TRUE(controller_->settings()->SetByIndex(kFsReadOnly, true));
  std::weak_ptr<FilesControllerStrategy> old = controller_->GetStrategy();
  CaptureLog log;
  controller_->ChangeStrategy();
  EXPECT_TRUE(old.expired());
  ASSERT_NE(controller_->GetStrategy(), nullptr);
  EXPECT_TRUE(controller_->GetStrategy()->IsReadOnly());
  EXPECT_FALSE(controller_->IsStopped());
  EXPECT_TRUE(log.Contains("]: strategy changed to ReadOnlyFSStrategy"));
}

class StrategyChangeReadinessTest : public JobQueueTest {
 protected:
  bool Ready() {
    bool ready = false;
    OnCore([&] { ready = controller_->IsReadyForStrategyChange(); });
    return ready;
  }
};

TEST_F(StrategyChangeReadinessTest, ReadyOnlyWhenInitialisedAndNoJobIsAlive) {
  EXPECT_FALSE(Ready()) << "not initialised";
  OnCore([&] { controller_->SetInitialized(); });
  EXPECT_TRUE(Ready());

  OnCore([&] { ++controller_->indexing_jobs; });
  EXPECT_FALSE(Ready()) << "an indexing job is alive";
  OnCore([&] { --controller_->indexing_jobs; });
  EXPECT_TRUE(Ready());

  Gate* tree_gate = NewGate();
  Queue(new LoggingJob("tree", "a", &log_, tree_gate));
  ASSERT_TRUE(log_.WaitFor("tree perform"));
  EXPECT_FALSE(Ready()) << "a job in the job tree";
  tree_gate->Open();
  WaitUntilIdle();
  EXPECT_TRUE(Ready());

  Gate* independent_gate = NewGate();
  QueueOptions independent;
  independent.independent = true;
  Queue(new LoggingJob("independent", "b", &log_, independent_gate), independent);
  ASSERT_TRUE(log_.WaitFor("independent perform"));
  EXPECT_FALSE(Ready()) << "an independent job";
  independent_gate->Open();
  WaitUntilIdle();
  EXPECT_TRUE(Ready());

  CaptureLog log;
  OnCore([&] { controller_->ChangeStrategy(); });
  EXPECT_TRUE(log.Contains("strategy changed to ReadWriteStrategy"));
}

// Initialised folders on the real core thread, switched while they run.
class RunningFolderSwitchTest : public FilesControllerDbTest {
 protected:
  std::shared_ptr<VavoFilesController> RunningFolder(const std::string& name,
                                                    const std::function<void(TransferSettings&)>& configure = nullptr) {
    std::shared_ptr<VavoFilesController> controller = NewController(configure);
    InitNewFolder(*controller, dir_.MakeDirs(name));
    WaitUntilOnCore([&] { return controller->IsInitialized(); });
    WaitUntilControllerIdle(*controller);
    return controller;
  }

  // A job on path that runs until its gate opens; returns once it runs.
  Gate* HoldBusy(VavoFilesController& controller, const std::string& path) {
    Gate* gate = NewGate();
    OnCore([&] {
      controller.QueueJobNormal(VavoFilesController::EntryJobPtr(new LoggingJob("busy", path, &log_, gate)));
    });
    EXPECT_TRUE(log_.WaitFor("busy perform"));
    return gate;
  }

  std::weak_ptr<FilesControllerStrategy> StrategyOf(VavoFilesController& controller) {
    std::weak_ptr<FilesControllerStrategy> strategy;
    OnCore([&] { strategy = controller.GetStrategy(); });
    return strategy;
  }

  size_t Waiting(VavoFilesController& controller) {
    size_t waiting = 0;
    OnCore([&] {
      for (int32_t queue_class = 0; queue_class < 4; ++queue_class) waiting += controller.GetCounter(queue_class);
    });
    return waiting;
  }

  // Returns once the core thread's timers have run for at least ms from
  // now: every re-check due before has run by then.
  void PassTimers(uint32_t ms) {
    std::atomic<bool> passed{false};
    OnCore([&] { PostDelayedCallbackToMessageThread(ms, [&passed] { passed = true; }); });
    WaitUntilOnCore([&] { return passed.load(); });
  }

  RecordingFilesControllerListener listener_;
};

TEST_F(RunningFolderSwitchTest, ABusyFolderChangesItsStrategyOnceQuietAnIdleOneAtOnce) {
  auto controller = RunningFolder("switched");
  {
    SCOPED_TRACE("idle");
    std::weak_ptr<FilesControllerStrategy> old = StrategyOf(*controller);
    CaptureLog log;
    OnCore([&] { controller->MaybeQueueChangeStrategy(); });
    EXPECT_TRUE(old.expired()) << "changed before the call returned";
    EXPECT_TRUE(log.Contains("]: strategy changed to ReadWriteStrategy"));
  }
  {
    SCOPED_TRACE("busy");
    Gate* gate = HoldBusy(*controller, "a");
    std::weak_ptr<FilesControllerStrategy> old = StrategyOf(*controller);
    CaptureLog log;
    OnCore([&] { controller->MaybeQueueChangeStrategy(); });
    // Several re-checks pass while the job runs.
    PassTimers(3 * VavoFilesController::kStrategyRecheckMs);
    EXPECT_FALSE(old.expired());
    EXPECT_FALSE(log.Contains("strategy changed"));
    gate->Open();
    EXPECT_TRUE(WaitUntilLogged(log, "]: strategy changed to ReadWriteStrategy"));
    EXPECT_TRUE(old.expired());
    size_t changes = 0;
    for (const std::string& line : log.Lines()) changes += line.find("strategy changed") != std::string::npos;
    EXPECT_EQ(changes, 1u);
  }
}

// A deferred change does not outlive its reason: a folder stopped or
// destroyed meanwhile keeps what it has, and the re-checks end.
TEST_F(RunningFolderSwitchTest, ADeferredChangeIsDroppedForAStoppedOrDestroyedFolder) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "stopped");
    auto controller = RunningFolder(destroy ? "destroyed" : "stopped");
    CaptureLog log;
    OnCore([&] {
      ++controller->indexing_jobs;
      controller->MaybeQueueChangeStrategy();
    });
    std::weak_ptr<FilesControllerStrategy> old = StrategyOf(*controller);
    std::weak_ptr<VavoFilesController> weak = controller;
    OnCore([&] {
      controller->Stop();
      --controller->indexing_jobs;
    });
    if (destroy) Release(controller);
    PassTimers(3 * VavoFilesController::kStrategyRecheckMs);
    EXPECT_FALSE(log.Contains("strategy changed"));
    if (destroy) {
      EXPECT_TRUE(weak.expired()) << "the deferred change keeps no folder alive";
    } else {
      EXPECT_FALSE(old.expired());
    }
  }
}

TEST_F(RunningFolderSwitchTest, FsReadOnlyTurnedOffIsRefusedAndTheSameValueChangesNothing) {
  auto controller = RunningFolder("ro");
  std::weak_ptr<FilesControllerStrategy> old = StrategyOf(*controller);
  CaptureLog log;
  // Through the folder's settings store, as any writer of the setting.
  OnCore([&] { controller->settings()->SetByIndex(kFsReadOnly, false); });
  EXPECT_FALSE(log.Contains("fs_read_only"));
  OnCore([&] { controller->OnFsReadOnlyChanged(false, std::nullopt); });
  EXPECT_TRUE(log.Contains("]: turning off fs_read_only does not properly work without restart"));
  EXPECT_TRUE(log.Contains("assert failed "));
  OnCore([&] { controller->OnFsReadOnlyChanged(true, true); });
  EXPECT_FALSE(log.Contains("will try to change strategy"));
  EXPECT_FALSE(old.expired());
  EXPECT_FALSE(log.Contains("strategy changed"));
}

TEST_F(RunningFolderSwitchTest, OverwriteChangesQueuesASwitchOnlyForAChangedValue) {
  auto controller = RunningFolder("overwrite");
  // A job holds a path: the switch, a message on the root, waits behind it
  // and can be counted.
  Gate* gate = HoldBusy(*controller, "held");
  bool current = false;
  OnCore([&] { current = controller->settings()->Get<bool>(kOverwriteChanges); });
  OnCore([&] { controller->settings()->SetByIndex(kOverwriteChanges, current); });
  EXPECT_EQ(Waiting(*controller), 0u) << "the same value";
  OnCore([&] { controller->SetOverwriteChanges(!current); });
  EXPECT_EQ(Waiting(*controller), 1u) << "a changed value";
  gate->Open();
  WaitUntilControllerIdle(*controller);
  OnCore([&] { controller->settings()->SetByIndex(kOverwriteChanges, current); });
}

TEST_F(RunningFolderSwitchTest, TheSelectiveModeInForceIsNoSwitch) {
  auto controller = RunningFolder("selective");
  OnCore([&] { controller->SetListener(&listener_); });
  std::weak_ptr<FilesControllerStrategy> old = StrategyOf(*controller);
  int done = 0;
  CaptureLog log;
  OnCore([&] { controller->ChangeSelectiveVavoMode(false, true, [&done] { ++done; }); });
  WaitUntilControllerIdle(*controller);
  EXPECT_EQ(done, 0);
  EXPECT_FALSE(old.expired());
  EXPECT_FALSE(log.Contains("Switch selective mode"));
  OnCore([&] {
    EXPECT_TRUE(listener_.calls.empty());
    EXPECT_FALSE(controller->IsRescanRequested());
    controller->SetListener(nullptr);
  });
}

TEST_F(RunningFolderSwitchTest, OnlyAFolderEntryTakesTheAutoSelectionOfItsChildren) {
  auto controller = RunningFolder("auto");
  Gate* gate = HoldBusy(*controller, "held");
  VavoFileEntry* file = nullptr;
  VavoFileEntry* folder = nullptr;
  OnCore([&] {
    file = AddFile(*controller, "file.txt");
    folder = AddFile(*controller, "dir", EntryType::kFolder);
  });
  bool answered = true;
  OnCore([&] { answered = controller->SetAutoSelectChildrenForDownload(file, true); });
  EXPECT_FALSE(answered);
  EXPECT_EQ(Waiting(*controller), 0u);
  OnCore([&] { answered = controller->SetAutoSelectChildrenForDownload(folder, true); });
  EXPECT_TRUE(answered);
  EXPECT_EQ(Waiting(*controller), 1u);
  OnCore([&] { EXPECT_FALSE(folder->HasFlag(VavoFileEntry::kSelectChildrenForDl)) << "not before it runs"; });
  CaptureLog log;
  gate->Open();
  WaitUntilControllerIdle(*controller);
  OnCore([&] { EXPECT_TRUE(folder->HasFlag(VavoFileEntry::kSelectChildrenForDl)); });
  EXPECT_TRUE(log.Contains("]: Entry \"dir\" select_children_for_dl flag has been set to 1"));
}

TEST_F(RunningFolderSwitchTest, AMovedRootGetsItsOwnIdFileAndAFreshArchive) {
  struct Case {
    const char* name;
    bool foreign_id_file;  // the new root holds another folder's ID file
  };
  const Case cases[] = {{"free", false}, {"taken", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto controller = RunningFolder(std::string("old-") + c.name);
    // The folder moves its directory, preferences folder included, first.
    const std::string moved = dir_.Path(std::string("new-") + c.name);
    dir_.MakeDirs(std::string("new-") + c.name + "/.vavo");
    if (c.foreign_id_file) {
      const char other_id[] = "another folder's share id";
      VavoMutexFile other(controller->settings());
      other.InitNew(moved, ByteVector(other_id, sizeof(other_id)), 0, true, nullptr, true);
    }
    // The old archive is gone after the switch and a new one may sit at its
    // address: it is known by its folder.
    std::string old_archive_path;
    OnCore([&] {
      ASSERT_NE(controller->GetArchive(), nullptr);
      old_archive_path = controller->GetArchive()->GetTrashPath();
      EXPECT_TRUE(controller->AreNotificationsStarted());
    });
    OnCore([&] { controller->ChangeRootFolder(moved); });
    WaitUntilControllerIdle(*controller);
    OnCore([&] {
      EXPECT_EQ(controller->GetRootPath(), moved);
      EXPECT_EQ(std::string(controller->GetTree().GetRoot()->GetName()), moved);
      ASSERT_NE(controller->GetArchive(), nullptr);
      EXPECT_NE(controller->GetArchive()->GetTrashPath(), old_archive_path);
      EXPECT_EQ(controller->GetArchive()->GetTrashPath(), controller->GetPrefsFolderPath() + "/Archive");
      EXPECT_EQ(controller->GetMutexFile().GetState() == VAVO_ERROR::SE_NO_ERROR, !c.foreign_id_file);
      EXPECT_EQ(controller->AreNotificationsStarted(), !c.foreign_id_file);
    });
    EXPECT_TRUE(EntryExists(moved + "/.vavo/ID"));
    Release(controller);
  }
}

// Read-only storage reported while the folder runs: its strategy follows
// once no job is alive.
TEST_F(RunningFolderSwitchTest, FsReadOnlyTurnedOnChangesTheStrategyOnceQuiet) {
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy" : "idle");
    auto controller = RunningFolder(busy ? "busy" : "idle");
    Gate* gate = busy ? HoldBusy(*controller, "a") : nullptr;
    std::weak_ptr<FilesControllerStrategy> old = StrategyOf(*controller);
    CaptureLog log;
    OnCore([&] { controller->settings()->SetByIndex(kFsReadOnly, true); });
    EXPECT_TRUE(log.Contains(std::string("]: will try to change strategy due to fs_read_only flag, queued = ") +
                             (busy ? "1" : "0")));
    if (busy) {
      PassTimers(3 * VavoFilesController::kStrategyRecheckMs);
      EXPECT_FALSE(old.expired());
      EXPECT_FALSE(log.Contains("strategy changed"));
      gate->Open();
      EXPECT_TRUE(WaitUntilLogged(log, "]: strategy changed to ReadOnlyFSStrategy"));
    }
    EXPECT_TRUE(log.Contains("]: strategy changed to ReadOnlyFSStrategy"));
    EXPECT_TRUE(old.expired());
    OnCore([&] {
      ASSERT_NE(controller->GetStrategy(), nullptr);
      EXPECT_TRUE(controller->GetStrategy()->IsReadOnly());
      EXPECT_FALSE(controller->IsStopped());
    });
    log.Clear();
    OnCore([&] { controller->settings()->SetByIndex(kFsReadOnly, true); });
    EXPECT_FALSE(log.Contains("fs_read_only")) << "the value it has";
    Release(controller);
  }
}

// A folder on read-only storage keeps that strategy in either mode, which
// lets the switch itself be seen whole.
TEST_F(RunningFolderSwitchTest, ARealSelectiveSwitchTellsTheOwnerAndThenDone) {
  auto controller = RunningFolder("switch", [](TransferSettings& settings) {
    settings.SetByIndex(kFsReadOnly, true);
  });
  OnCore([&] { controller->SetListener(&listener_); });
  std::weak_ptr<FilesControllerStrategy> old = StrategyOf(*controller);
  int done = 0;
  std::vector<std::string> heard_before_done;
  CaptureLog log;
  OnCore([&] {
    controller->ChangeSelectiveVavoMode(true, true, [&] {
      ++done;
      heard_before_done = listener_.calls;
    });
  });
  WaitUntilControllerIdle(*controller);
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(old.expired()) << "a new strategy";
  EXPECT_TRUE(log.Contains("]: Switch selective mode to 1"));
  const auto at = [&](const std::string& call) {
    return std::find(heard_before_done.begin(), heard_before_done.end(), call) - heard_before_done.begin();
  };
  const auto heard = static_cast<ptrdiff_t>(heard_before_done.size());
  EXPECT_LT(at("OnFileWantsDownload null"), heard);
  EXPECT_LT(at("OnSelectiveVavoModeChanged true true"), heard);
  EXPECT_LT(at("OnFileWantsDownload null"), at("OnSelectiveVavoModeChanged true true"));
  OnCore([&] {
    EXPECT_TRUE(controller->IsSelectiveVavo());
    EXPECT_TRUE(controller->IsRescanRequested());
    controller->SetListener(nullptr);
  });
}

// Files that were too young or too old may now be indexed: the next
// periodic scan looks at everything.
TEST_F(RunningFolderSwitchTest, AChangedFileAgeWindowAsksForARescan) {
  const int32_t saved_interval = g_main_settings.folder_rescan_interval.load();
  g_main_settings.folder_rescan_interval.store(600);
  auto controller = RunningFolder("ages");
  for (const size_t id : {size_t{kScannerMinFileAge}, size_t{kScannerMaxFileAge}}) {
    SCOPED_TRACE(id);
    bool requested = true;
    OnCore([&] {
      controller->StartPeriodicScan(false);
    });
    WaitUntilControllerIdle(*controller);
    OnCore([&] {
      const int32_t current = controller->settings()->Get<int32_t>(id);
      controller->settings()->SetByIndex(id, current);
      requested = controller->IsRescanRequested();
    });
    EXPECT_FALSE(requested) << "the same value";
    OnCore([&] {
      controller->settings()->SetByIndex(id, controller->settings()->Get<int32_t>(id) + 5);
      requested = controller->IsRescanRequested();
    });
    EXPECT_TRUE(requested);
  }
  Release(controller);
  g_main_settings.folder_rescan_interval.store(saved_interval);
}

}  // namespace

}  // namespace zuza
