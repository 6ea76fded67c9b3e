// The core message thread's once-a-second work and ScheduledTask, on a fake
// clock: the test moves the seconds clock (CachedNowSeconds) itself and the
// monotonic clock stands still, so nothing depends on real time passing.

#include "core/scheduled_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/message_thread_fixture.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

std::atomic<int> g_manager_ticks{0};

void CountManagerTick() {
  ++g_manager_ticks;
}

class CoreSecondsTest : public MessageThreadTest {
 protected:
  CoreSecondsTest() {
    RefreshClockCache();
    hooks_.seconds_tick = CountManagerTick;
    SetLogMaskSource(&mask_);
  }
  ~CoreSecondsTest() override { SetLogMaskSource(nullptr); }

  // Builds (and later destroys) core objects as the core requires: under the
  // core lock.
  template <typename T, typename... Args>
  static std::unique_ptr<T> MakeUnderCoreLock(Args&&... args) {
    CoreLock lock;
    return std::make_unique<T>(std::forward<Args>(args)...);
  }
  template <typename T>
  static void DestroyUnderCoreLock(std::unique_ptr<T>* object) {
    CoreLock lock;
    object->reset();
  }

  static void AdvanceSeconds(int64_t seconds) { CachedNowSeconds += seconds; }

  // Starts at the real monotonic time, so the thread's timer list never sees
  // time run backwards when the real clock returns.
  FakeClock clock_{GetMonotonicMicroseconds() * 1000};
  std::atomic<uint32_t> mask_{0x1};
  CaptureLog log_;
};

struct SecondCounter : BaseTask {
  void OnSecond() override { ++seconds; }
  int seconds = 0;
};

TEST_F(CoreSecondsTest, OnSecondAndTheManagerTickRunOncePerClockSecond) {
  auto counter = MakeUnderCoreLock<SecondCounter>();
  SyncWithMessageThread();
  const int manager_ticks = g_manager_ticks;
  EXPECT_GE(manager_ticks, 1);  // the initial tick at start
  EXPECT_EQ(counter->seconds, 0);

  SyncWithMessageThread();
  EXPECT_EQ(counter->seconds, 0);  // passes within one second do not tick

  AdvanceSeconds(1);
  SyncWithMessageThread();
  EXPECT_EQ(counter->seconds, 1);
  EXPECT_EQ(g_manager_ticks, manager_ticks + 1);
  SyncWithMessageThread();
  EXPECT_EQ(counter->seconds, 1);

  AdvanceSeconds(1);
  SyncWithMessageThread();
  EXPECT_EQ(counter->seconds, 2);
  EXPECT_EQ(g_manager_ticks, manager_ticks + 2);
  DestroyUnderCoreLock(&counter);
}

TEST_F(CoreSecondsTest, APassThatTakesSeveralSecondsIsFollowedByOneTickNotABurst) {
  auto counter = MakeUnderCoreLock<SecondCounter>();
  SyncWithMessageThread();
  const int manager_ticks = g_manager_ticks;

  PostCallbackToMessageThread([] { AdvanceSeconds(5); });  // the clock moves on while the pass runs
  SyncWithMessageThread();
  SyncWithMessageThread();
  EXPECT_EQ(counter->seconds, 1);
  EXPECT_EQ(g_manager_ticks, manager_ticks + 1);
  DestroyUnderCoreLock(&counter);
}

// Owns its task, as the objects of the core do; the callback answers from a
// script and records the seconds clock of each run.
class Worker {
 public:
  explicit Worker(int32_t interval)
      : interval(interval),
        task([this] { return this->interval; },
             std::make_unique<ScheduledTaskCallback<Worker>>(this, &Worker::Work), "test task") {}

  bool Work() {
    runs.push_back(CachedNowSeconds);
    if (answers.empty()) return true;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }

  int32_t interval;
  std::vector<int64_t> runs;
  std::deque<bool> answers;
  ScheduledTask task;
};

TEST_F(CoreSecondsTest, ANewTaskRunsOnTheNextPassAndARescheduledOneAtLastRunPlusInterval) {
  auto worker = MakeUnderCoreLock<Worker>(10);
  const int64_t start = CachedNowSeconds;
  {
    CoreLock lock;
    worker->task.Schedule("first");
  }
  SyncWithMessageThread();
  EXPECT_EQ(worker->runs, (std::vector<int64_t>{start}));
  EXPECT_TRUE(log_.Contains("ScheduledTask: \"test task\" invoked: immediately, reason:first"));

  {
    CoreLock lock;
    worker->task.Schedule("again");
  }
  AdvanceSeconds(9);
  SyncWithMessageThread();
  EXPECT_EQ(worker->runs.size(), 1u);  // within the interval
  {
    CoreLock lock;
    worker->task.Schedule("replaced");  // armed already: only the reason changes
  }
  AdvanceSeconds(1);
  SyncWithMessageThread();
  EXPECT_EQ(worker->runs, (std::vector<int64_t>{start, start + 10}));
  EXPECT_TRUE(log_.Contains("ScheduledTask: \"test task\" invoked: timer, reason:replaced"));
  SyncWithMessageThread();
  EXPECT_EQ(worker->runs.size(), 2u);

  // The interval is asked afresh when the task is armed.
  {
    CoreLock lock;
    worker->interval = 3;
    worker->task.Schedule(nullptr);
  }
  AdvanceSeconds(2);
  SyncWithMessageThread();
  EXPECT_EQ(worker->runs.size(), 2u);
  AdvanceSeconds(1);
  SyncWithMessageThread();
  EXPECT_EQ(worker->runs.back(), start + 13);
  EXPECT_TRUE(log_.Contains("ScheduledTask: \"test task\" invoked: timer, reason:"));

  // ScheduleWithReason runs it on the next pass, interval or not.
  {
    CoreLock lock;
    worker->task.ScheduleWithReason("forced");
  }
  SyncWithMessageThread();
  EXPECT_EQ(worker->runs.size(), 4u);
  EXPECT_TRUE(log_.Contains("ScheduledTask: \"test task\" invoked: immediately, reason:forced"));
  DestroyUnderCoreLock(&worker);
}

TEST_F(CoreSecondsTest, ScheduleInRunsTheTaskSecondsFromNowWhateverItsIntervalUnlessDueSooner) {
  auto worker = MakeUnderCoreLock<Worker>(300);
  const int64_t start = CachedNowSeconds;
  {
    CoreLock lock;
    worker->task.Schedule("first");
  }
  SyncWithMessageThread();
  ASSERT_EQ(worker->runs, (std::vector<int64_t>{start}));

  // Armed for the interval: a retry in 5 s brings it forward, with its
  // reason; a later one leaves it as it is.
  {
    CoreLock lock;
    worker->task.Schedule("lasting");
    EXPECT_EQ(worker->task.GetDue(), start + 300);
    worker->task.ScheduleIn(5, "passing");
    EXPECT_EQ(worker->task.GetDue(), start + 5);
    worker->task.ScheduleIn(8, "later");
    EXPECT_EQ(worker->task.GetDue(), start + 5);
    EXPECT_EQ(worker->task.GetReason(), "passing");
  }
  AdvanceSeconds(4);
  SyncWithMessageThread();
  EXPECT_EQ(worker->runs.size(), 1u);
  AdvanceSeconds(1);
  SyncWithMessageThread();
  EXPECT_EQ(worker->runs, (std::vector<int64_t>{start, start + 5}));
  EXPECT_TRUE(log_.Contains("ScheduledTask: \"test task\" invoked: timer, reason:passing"));

  // Not armed: due in that many seconds even though it just ran; a task
  // due on the next pass stays so.
  {
    CoreLock lock;
    worker->task.ScheduleIn(5, "again");
    EXPECT_EQ(worker->task.GetDue(), start + 10);
    worker->task.ScheduleWithReason("now");
    worker->task.ScheduleIn(5, "not sooner");
    EXPECT_EQ(worker->task.GetDue(), 0);
  }
  SyncWithMessageThread();
  EXPECT_EQ(worker->runs.size(), 3u);
  EXPECT_TRUE(log_.Contains("ScheduledTask: \"test task\" invoked: immediately, reason:now"));
  DestroyUnderCoreLock(&worker);
}

TEST_F(CoreSecondsTest, ATaskAnsweringFalseIsRetriedOnEachFollowingSecondUntilItAnswersTrue) {
  auto worker = MakeUnderCoreLock<Worker>(10);
  worker->answers = {false, false, true};
  const int64_t start = CachedNowSeconds;
  {
    CoreLock lock;
    worker->task.Schedule("retry");
  }
  SyncWithMessageThread();
  SyncWithMessageThread();
  EXPECT_EQ(worker->runs, (std::vector<int64_t>{start}));  // not again within the second
  EXPECT_FALSE(log_.Contains("invoked"));

  AdvanceSeconds(1);
  SyncWithMessageThread();
  AdvanceSeconds(1);
  SyncWithMessageThread();
  EXPECT_EQ(worker->runs, (std::vector<int64_t>{start, start + 1, start + 2}));
  EXPECT_TRUE(log_.Contains("ScheduledTask: \"test task\" invoked: timer, reason:retry"));

  AdvanceSeconds(1);
  SyncWithMessageThread();
  EXPECT_EQ(worker->runs.size(), 3u);
  DestroyUnderCoreLock(&worker);
}

// A task scheduled by an earlier task's OnSecond is reached by the same
// once-a-second walk; it must not run a second time on the next pass.
TEST_F(CoreSecondsTest, ATaskRunByTheSecondsWalkIsNotRunAgainOnTheNextPass) {
  struct Scheduler : BaseTask {
    void OnSecond() override {
      if (target) target->Schedule("from a task");
      target = nullptr;
    }
    ScheduledTask* target = nullptr;
  };
  auto scheduler = MakeUnderCoreLock<Scheduler>();
  auto worker = MakeUnderCoreLock<Worker>(10);  // after the scheduler in the task list
  {
    CoreLock lock;
    scheduler->target = &worker->task;
  }
  AdvanceSeconds(1);
  SyncWithMessageThread();
  SyncWithMessageThread();
  EXPECT_EQ(worker->runs.size(), 1u);
  DestroyUnderCoreLock(&worker);
  DestroyUnderCoreLock(&scheduler);
}

// The callback's object owns the task and may go away inside the callback.
class SelfDestroying {
 public:
  explicit SelfDestroying(std::unique_ptr<SelfDestroying>* holder)
      : holder_(holder),
        task(1, std::make_unique<ScheduledTaskVoidCallback<SelfDestroying>>(this, &SelfDestroying::Work),
             "gone") {}
  void Work() { holder_->reset(); }

  std::unique_ptr<SelfDestroying>* holder_;
  ScheduledTask task;
};

TEST_F(CoreSecondsTest, ATaskDestroyedInsideItsCallbackIsNotCalledAgain) {
  std::unique_ptr<SelfDestroying> owner;
  {
    CoreLock lock;
    owner = std::make_unique<SelfDestroying>(&owner);
    owner->task.ScheduleWithReason("last");
  }
  SyncWithMessageThread();
  EXPECT_FALSE(owner);
  AdvanceSeconds(2);
  SyncWithMessageThread();
  SyncWithMessageThread();
  EXPECT_FALSE(log_.Contains("\"gone\""));
}

class Peer {
 public:
  bool Ping(std::weak_ptr<int> peer) {
    pinged.push_back(peer.lock() ? *peer.lock() : -1);
    return true;
  }
  std::vector<int> pinged;
};

TEST_F(CoreSecondsTest, ACallbackWithAnArgumentGetsTheStoredArgument) {
  Peer peer;
  auto remote = std::make_shared<int>(7);
  auto task = MakeUnderCoreLock<ScheduledTask>(
      5, std::make_unique<ScheduledTaskCallbackWithArg<Peer, std::weak_ptr<int>>>(&peer, &Peer::Ping, remote),
      "ping");
  {
    CoreLock lock;
    task->Schedule("peer");
  }
  SyncWithMessageThread();
  EXPECT_EQ(peer.pinged, (std::vector<int>{7}));
  DestroyUnderCoreLock(&task);
}

}  // namespace

}  // namespace zuza
