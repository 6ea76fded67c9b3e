#include "platform/timer_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/monotonic_clock.h"
#include "platform/test_milliseconds.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

class TimerListTest : public ::testing::Test {
 protected:
  std::shared_ptr<Timer> NewTimer(uint64_t delay, uint64_t period, int* fired) {
    auto timer = std::make_shared<Timer>();
    timer->InitWithCallback([fired] { ++*fired; }, delay, period);
    return timer;
  }

  FakeClock clock_;
  TimerList list_{static_cast<int32_t>(10 * kMs)};
};

TEST_F(TimerListTest, OneShotFiresOnceAndCanBeRearmedFromItsCallback) {
  int fired = 0;
  auto timer = std::make_shared<Timer>();
  bool rearm = true;
  timer->InitWithCallback(
      [&] {
        ++fired;
        EXPECT_EQ(timer->deadline(), 0u);  // cleared before the callback runs
        if (rearm) timer->Rearm(50 * kMs);
        rearm = false;
      },
      20 * kMs, 0);
  list_.Add(timer);

  list_.Tick();
  EXPECT_EQ(fired, 0);  // not due yet
  clock_.AdvanceMilliseconds(20);
  list_.Tick();
  EXPECT_EQ(fired, 1);
  clock_.AdvanceMilliseconds(50);
  list_.Tick();
  EXPECT_EQ(fired, 2);  // the rearmed shot
  clock_.AdvanceMilliseconds(500);
  list_.Tick();
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(timer->deadline(), 0u);
}

TEST_F(TimerListTest, PeriodicDeadlineCountsFromTheTick) {
  int fired = 0;
  auto timer = list_.Add(NewTimer(100 * kMs, 100 * kMs, &fired));
  clock_.AdvanceMilliseconds(130);  // 30 ms late
  list_.Tick();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(timer->deadline(), GetMonotonicMicroseconds() + 100 * kMs);
  clock_.AdvanceMilliseconds(90);
  list_.Tick();
  EXPECT_EQ(fired, 1);
  clock_.AdvanceMilliseconds(10);  // 100 ms after the tick, not after the old deadline
  list_.Tick();
  EXPECT_EQ(fired, 2);
}

TEST_F(TimerListTest, TicksCloserThanTheMinimumIntervalDoNothing) {
  int fired = 0;
  auto timer = list_.Add(NewTimer(0, 1, &fired));
  list_.Tick();
  EXPECT_EQ(fired, 1);
  clock_.AdvanceMilliseconds(9);
  list_.Tick();
  EXPECT_EQ(fired, 1);
  clock_.AdvanceMilliseconds(1);
  list_.Tick();
  EXPECT_EQ(fired, 2);
}

// A clock source replaced by one that reads earlier (a test clock gone, the
// system clock back) must not hold the timers until the new clock reaches
// the old ticks.
TEST(TimerListClock, AClockBehindTheLastTickStillFiresDueTimers) {
  TimerList list(static_cast<int32_t>(10 * kMs));
  {
    FakeClock far_ahead(uint64_t{1} << 62);
    list.Tick();
  }
  int fired = 0;
  auto timer = std::make_shared<Timer>();
  timer->InitWithCallback([&fired] { ++fired; }, 0, 0);
  list.Add(timer);
  list.Tick();
  EXPECT_EQ(fired, 1);
}

TEST_F(TimerListTest, TimersAddedByCallbacksWaitForTheNextTick) {
  int added_fired = 0;
  std::shared_ptr<Timer> added;
  auto adder = std::make_shared<Timer>();
  adder->InitWithCallback([&] { added = list_.Add(NewTimer(0, 0, &added_fired)); }, 0, 0);
  int other_fired = 0;
  auto other = list_.Add(NewTimer(0, 0, &other_fired));
  list_.Add(adder);
  list_.Add(other);  // registered twice: fires once, the second entry finds it spent

  list_.Tick();
  EXPECT_EQ(other_fired, 1);
  EXPECT_EQ(added_fired, 0);
  EXPECT_EQ(list_.size(), 4u);

  clock_.AdvanceMilliseconds(10);
  list_.Tick();
  EXPECT_EQ(added_fired, 1);
}

TEST_F(TimerListTest, DroppedTimersLeaveAtTheNextProcessedTick) {
  int fired = 0;
  auto kept = list_.Add(NewTimer(1000 * kMs, 0, &fired));
  auto dropped = list_.Add(NewTimer(0, 0, &fired));
  dropped.reset();
  EXPECT_EQ(list_.size(), 2u);
  list_.Tick();
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(list_.size(), 1u);
}

TEST_F(TimerListTest, NextTickTimeIsTheEarliestLiveDeadlineNoSoonerThanTheTickInterval) {
  EXPECT_EQ(list_.NextTickTime(), 0u);  // nothing registered
  int fired = 0;
  auto late = list_.Add(NewTimer(300 * kMs, 0, &fired));
  auto soon = list_.Add(NewTimer(40 * kMs, 0, &fired));
  auto dropped = list_.Add(NewTimer(5 * kMs, 0, &fired));
  dropped.reset();
  const uint64_t start = GetMonotonicMicroseconds();
  EXPECT_EQ(list_.NextTickTime(), start + 40 * kMs);

  clock_.AdvanceMilliseconds(40);
  list_.Tick();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(list_.NextTickTime(), start + 300 * kMs);  // the spent one-shot no longer counts

  auto overdue = list_.Add(NewTimer(0, 0, &fired));
  // Due now, but the list just ticked: the next tick that can fire it.
  EXPECT_EQ(list_.NextTickTime(), GetMonotonicMicroseconds() + 10 * kMs);
  soon.reset();
  late.reset();
  overdue.reset();
  EXPECT_EQ(list_.NextTickTime(), 0u);
}

TEST_F(TimerListTest, ASlackServesTimersDueCloseTogetherInOneWakeUp) {
  int fired = 0;
  auto first = list_.Add(NewTimer(50 * kMs, 0, &fired));
  auto within = list_.Add(NewTimer(70 * kMs, 0, &fired));
  auto beyond = list_.Add(NewTimer(90 * kMs, 0, &fired));
  const uint64_t start = GetMonotonicMicroseconds();
  EXPECT_EQ(list_.NextTickTime(), start + 50 * kMs);
  EXPECT_EQ(list_.NextTickTime(25 * kMs), start + 70 * kMs);
  clock_.AdvanceMilliseconds(70);
  list_.Tick();
  EXPECT_EQ(fired, 2);
  EXPECT_EQ(list_.NextTickTime(25 * kMs), start + 90 * kMs);
}

// An owner that sleeps until the next tick time with half the period as
// slack: periodic timers of one period started out of step come to fire
// together, and then it wakes once a period while every timer still fires
// once a period.
TEST_F(TimerListTest, PeriodicTimersServedWithSlackFallIntoStep) {
  std::vector<int> fired(3, 0);
  std::vector<std::shared_ptr<Timer>> timers;
  for (const uint64_t phase_ms : {0, 17, 41}) {
    auto timer = std::make_shared<Timer>();
    int* count = &fired[timers.size()];
    timer->InitWithCallback([count] { ++*count; }, (50 + phase_ms) * kMs, 50 * kMs);
    timers.push_back(list_.Add(timer));
  }
  const uint64_t start = GetMonotonicMicroseconds();
  int wake_ups_late = 0;
  for (int wake = 0; wake < 200; ++wake) {
    const uint64_t next = list_.NextTickTime(25 * kMs);
    ASSERT_GT(next, GetMonotonicMicroseconds());
    if (next > start + 2000 * kMs) break;
    clock_.AdvanceMicroseconds(next - GetMonotonicMicroseconds());
    list_.Tick();
    if (next > start + 1000 * kMs) ++wake_ups_late;
  }
  // The second second: one wake-up per 50 ms (20), not one per timer (60).
  EXPECT_LE(wake_ups_late, 21);
  // No timer lost its pace: about 40 firings each in two seconds.
  for (const int count : fired) {
    EXPECT_GE(count, 36);
    EXPECT_LE(count, 40);
  }
}

TEST(Timer, FireWithoutCallbackIsReportedAndSetCallbackTakesIt) {
  FakeClock clock;
  CaptureLog log;
  Timer timer;
  timer.Init(0, 0);
  EXPECT_NE(timer.Fire(GetMonotonicMicroseconds()), 0u);
  EXPECT_TRUE(log.Contains("assert failed"));

  int fired = 0;
  Timer::Callback callback = [&fired] { ++fired; };
  timer.SetCallback(std::move(callback));
  EXPECT_FALSE(callback);
  timer.Rearm(5);
  EXPECT_EQ(timer.Fire(GetMonotonicMicroseconds() + 4), GetMonotonicMicroseconds() + 5);  // not due
  EXPECT_EQ(fired, 0);
  timer.Fire(GetMonotonicMicroseconds() + 5);
  EXPECT_EQ(fired, 1);
}

}  // namespace

}  // namespace zuza
