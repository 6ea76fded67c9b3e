// The one-shot timer and the repeated task of the core message thread, on a
// fake clock that moves only when the test says so.

#include "core/task_timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/message_thread_fixture.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "support/fake_clock.h"

namespace zuza {
namespace {

class TaskTimerTest : public MessageThreadTest {
 protected:
  TaskTimerTest() { RefreshClockCache(); }

  void Advance(uint64_t seconds) { AdvanceClock(clock_, seconds); }

  std::vector<int64_t> Runs() {
    std::vector<int64_t> copy;
    OnCore([&] { copy = runs_; });
    return copy;
  }

  FakeClock clock_{GetMonotonicMicroseconds() * 1000};
  std::vector<int64_t> runs_;  // core message thread
};

TEST_F(TaskTimerTest, TheTimerFiresOnceWhenDue) {
  std::unique_ptr<TaskTimer> timer;
  int64_t start = 0;
  OnCore([&] {
    start = CachedNowSeconds.load();
    timer = std::make_unique<TaskTimer>([&] { runs_.push_back(CachedNowSeconds.load() - start); }, 2);
  });
  Advance(1);
  EXPECT_TRUE(Runs().empty());
  Advance(1);
  EXPECT_EQ(Runs(), std::vector<int64_t>{2});
  Advance(5);
  EXPECT_EQ(Runs(), std::vector<int64_t>{2});
  OnCore([&] {
    EXPECT_FALSE(timer->armed());
    timer.reset();
  });
}

// The next run is due a period after the run, however late it came.
TEST_F(TaskTimerTest, TheRepeatedTaskRunsEveryPeriodFromItsLastRun) {
  std::unique_ptr<RepeatedTask> task;
  int64_t start = 0;
  OnCore([&] {
    start = CachedNowSeconds.load();
    task = std::make_unique<RepeatedTask>([&] { runs_.push_back(CachedNowSeconds.load() - start); }, 3);
  });
  Advance(2);
  Advance(1);  // 3: due
  Advance(4);  // 7: late
  Advance(2);  // 9: not yet (due at 10)
  Advance(1);  // 10
  EXPECT_EQ(Runs(), (std::vector<int64_t>{3, 7, 10}));
  OnCore([&] { task.reset(); });
}

// A function that destroys its own task is not followed by writes to it.
TEST_F(TaskTimerTest, ATaskMayDestroyItselfWhileRunning) {
  std::unique_ptr<RepeatedTask> task;
  OnCore([&] {
    task = std::make_unique<RepeatedTask>(
        [&] {
          runs_.push_back(1);
          task.reset();
        },
        1);
  });
  Advance(1);
  Advance(1);
  EXPECT_EQ(Runs(), std::vector<int64_t>{1});
}

}  // namespace
}  // namespace zuza
