// The tick's scan scheduler over real folders: one periodic scan at a time,
// the folder due earliest first, unless "parallel_indexing" is on.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "files_controller/vavo_files_controller.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/fake_clock.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_create_params.h"

namespace zuza {

namespace {

// "start <name>" and "done <name>" of each periodic scan, <name> the last
// component of the folder's path.
class ScanEvents : public VavoCoreListener {
 public:
  void OnTransferIndexingStarted(BaseTransfer* transfer, bool /*initial*/) override {
    Add("start", *transfer);
  }
  void OnTransferPeriodicScanCompleted(BaseTransfer* transfer, bool /*initial*/) override {
    Add("done", *transfer);
  }

  // Waits until the event has been seen count times.
  bool WaitFor(const std::string& event, int count = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return seen_.wait_for(lock, std::chrono::seconds(30),
                          [&] { return std::count(events_.begin(), events_.end(), event) >= count; });
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  void Add(const char* what, const BaseTransfer& transfer) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::string(what) + " " +
                      std::filesystem::path(transfer.GetPath()).filename().string());
    seen_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable seen_;
  std::vector<std::string> events_;
};

class IndexingScheduleTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    // The clock moves only when the test moves it; so does the core thread's
    // own tick.
    RefreshClockCache();
    if (IsSkipped()) return;
    manager_ = StartManager();
    RegisterCoreListener(CoreListenerEntry(&events_, "ScanEvents"));
    // Folders wait for their turn: no first pass may jump the queue.
    TransferSettings& settings = *manager_->GetRunContext()->settings();
    settings.SetByIndex<bool>(kForceStartInitialIndexing, false);
    settings.SetByIndex<bool>(kPrioritizeInitialIndexing, false);
  }
  void TearDown() override {
    UnregisterCoreListener(&events_);
    VavoManagerTest::TearDown();
  }

  // A new folder in its own directory, loaded.
  VavoFilesController* AddFolder(const std::string& name) {
    std::shared_ptr<VavoFilesController> controller;
    {
      CoreLock lock;
      FolderCreateParams params;
      params.path = dir_.Path(name);
      VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
      BaseTransfer* folder = manager_->AddFolder(params, &error);
      EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
      if (!folder) return nullptr;
      controller = folder->GetFilesController();
    }
    bool loaded = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (controller && !loaded && std::chrono::steady_clock::now() < deadline) {
      {
        CoreLock lock;
        loaded = controller->IsInitialized();
      }
      if (!loaded) std::this_thread::yield();
    }
    EXPECT_TRUE(loaded);
    return controller.get();
  }

  static bool Scanning(const VavoFilesController& controller) {
    return controller.IsPeriodicScanRunning() || controller.IsScanRequestPending();
  }

  FakeClock clock_;
  VavoManager* manager_ = nullptr;
  ScanEvents events_;
};

TEST_F(IndexingScheduleTest, OneFolderAtATimeTheEarliestDueFirst) {
  VavoFilesController* a = AddFolder("a");
  VavoFilesController* b = AddFolder("b");
  ASSERT_TRUE(a && b);

  // Both are due at once (never scanned): one starts, the other waits for it.
  std::string first;
  std::string second;
  {
    CoreLock lock;
    ASSERT_EQ(a->GetNextPeriodicScanTime(), 0);
    manager_->RunIndexingSchedule();
    ASSERT_NE(Scanning(*a), Scanning(*b));
    first = Scanning(*a) ? "a" : "b";
    second = first == "a" ? "b" : "a";
    manager_->RunIndexingSchedule();
    EXPECT_NE(Scanning(*a), Scanning(*b)) << "still one at a time";
  }
  ASSERT_TRUE(events_.WaitFor("done " + first));
  // The second ends ten seconds later than the first.
  clock_.AdvanceSeconds(10);
  RefreshClockCache();
  {
    CoreLock lock;
    manager_->RunIndexingSchedule();
  }
  ASSERT_TRUE(events_.WaitFor("done " + second));

  // Past both rescan times: the one due first goes first (on a tie, the one
  // listed first). Which that is depends on when each scan ended: the core
  // thread's own tick may have started the second before the clock moved.
  // The clock moves under the core lock, so that tick cannot act first.
  const int64_t interval = g_main_settings.folder_rescan_interval.load();
  std::string earlier_name;
  std::string later_name;
  {
    CoreLock lock;
    clock_.AdvanceSeconds(static_cast<uint64_t>(interval) + 100);
    RefreshClockCache();
    const bool b_first = b->GetNextPeriodicScanTime() < a->GetNextPeriodicScanTime();
    VavoFilesController* earlier = b_first ? b : a;
    VavoFilesController* later = b_first ? a : b;
    earlier_name = b_first ? "b" : "a";
    later_name = b_first ? "a" : "b";
    manager_->RunIndexingSchedule();
    EXPECT_TRUE(Scanning(*earlier));
    EXPECT_FALSE(Scanning(*later));
  }
  ASSERT_TRUE(events_.WaitFor("done " + earlier_name, 2));
  {
    CoreLock lock;
    manager_->RunIndexingSchedule();
  }
  ASSERT_TRUE(events_.WaitFor("done " + later_name, 2));
  EXPECT_EQ(events_.Events(), (std::vector<std::string>{"start " + first, "done " + first, "start " + second,
                                                        "done " + second, "start " + earlier_name,
                                                        "done " + earlier_name, "start " + later_name,
                                                        "done " + later_name}));
}

TEST_F(IndexingScheduleTest, ParallelIndexingStartsEveryDueFolder) {
  VavoFilesController* a = AddFolder("a");
  VavoFilesController* b = AddFolder("b");
  ASSERT_TRUE(a && b);
  CoreLock lock;
  manager_->GetRunContext()->settings()->SetByIndex<bool>(kParallelIndexing, true);
  manager_->RunIndexingSchedule();
  EXPECT_TRUE(Scanning(*a));
  EXPECT_TRUE(Scanning(*b));
}

TEST_F(IndexingScheduleTest, AFirstPassNeedNotWaitItsTurn) {
  // New folders owe their first pass; either switch lets each start at
  // once, beside the folder whose turn it is.
  struct Case {
    const char* name;
    bool force_start;
    bool prioritize;
  };
  const Case cases[] = {
      {"force_start_initial_indexing", true, false},
      {"prioritize_initial_indexing", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Their listeners are core objects: the settings change under the core
      // lock, as the core thread changes them.
      CoreLock core_lock;
      TransferSettings& settings = *manager_->GetRunContext()->settings();
      settings.SetByIndex<bool>(kForceStartInitialIndexing, c.force_start);
      settings.SetByIndex<bool>(kPrioritizeInitialIndexing, c.prioritize);
    }
    VavoFilesController* a = AddFolder(std::string(c.name) + "_a");
    VavoFilesController* b = AddFolder(std::string(c.name) + "_b");
    ASSERT_TRUE(a && b);
    CoreLock lock;
    ASSERT_TRUE(a->IsInitialPeriodic() && b->IsInitialPeriodic());
    ASSERT_FALSE(Scanning(*a) || Scanning(*b));
    manager_->RunIndexingSchedule();
    EXPECT_TRUE(Scanning(*a));
    EXPECT_TRUE(Scanning(*b));
    lock.Unlock();
    // A finished pass runs the schedule, which would start the next case's
    // folders before the test looks at them.
    ASSERT_TRUE(events_.WaitFor("done " + std::string(c.name) + "_a"));
    ASSERT_TRUE(events_.WaitFor("done " + std::string(c.name) + "_b"));
  }
}

}  // namespace

}  // namespace zuza
