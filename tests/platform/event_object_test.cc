#include "platform/event_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "support/capture_log.h"

namespace zuza {

namespace {

using Clock = std::chrono::steady_clock;

int64_t ElapsedMs(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(EventObject, AutoResetReleasesExactlyOneOfTwoWaiters) {
  EventObject event = CreateEventObject(EventReset::kAutomatic, false);
  EventObject passed_event = CreateEventObject(EventReset::kManual, false);
  std::atomic<int> passed{0};
  auto waiter = [&] {
    EXPECT_EQ(WaitEventObject(event, kInfiniteWait), WaitResult::kSignalled);
    ++passed;
    SetEventObject(passed_event);
  };
  std::thread first(waiter), second(waiter);

  SetEventObject(event);
  EXPECT_EQ(WaitEventObject(passed_event, kInfiniteWait), WaitResult::kSignalled);
  ResetEventObject(passed_event);
  // The other waiter stays blocked: give it time to (wrongly) pass too.
  EXPECT_EQ(WaitEventObject(passed_event, 100), WaitResult::kTimedOut);
  EXPECT_EQ(passed, 1);

  SetEventObject(event);
  first.join();
  second.join();
  EXPECT_EQ(passed, 2);
}

TEST(EventObject, ManualResetReleasesEveryWaiterAndStaysSet) {
  EventObject event = CreateEventObject(EventReset::kManual, false);
  std::atomic<int> passed{0};
  std::thread waiters[3];
  for (std::thread& t : waiters)
    t = std::thread([&] {
      EXPECT_EQ(WaitEventObject(event, kInfiniteWait), WaitResult::kSignalled);
      ++passed;
    });
  SetEventObject(event);
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(passed, 3);

  auto start = Clock::now();
  EXPECT_EQ(WaitEventObject(event, 10000), WaitResult::kSignalled);  // still set: returns at once
  EXPECT_LT(ElapsedMs(start), 5000);
}

TEST(EventObject, SetBeforeAnyWaitIsRememberedAndConsumedOnce) {
  EventObject event = CreateEventObject(EventReset::kAutomatic, false);
  SetEventObject(event);

  auto start = Clock::now();
  EXPECT_EQ(WaitEventObject(event, 10000), WaitResult::kSignalled);
  EXPECT_LT(ElapsedMs(start), 5000);

  start = Clock::now();
  EXPECT_EQ(WaitEventObject(event, 30), WaitResult::kTimedOut);  // consumed
  EXPECT_GE(ElapsedMs(start), 30);
}

TEST(EventObject, InitiallySignalledAndResetEvents) {
  EventObject event = CreateEventObject(EventReset::kManual, true);
  auto start = Clock::now();
  EXPECT_EQ(WaitEventObject(event, 10000), WaitResult::kSignalled);
  EXPECT_LT(ElapsedMs(start), 5000);

  ResetEventObject(event);
  start = Clock::now();
  EXPECT_EQ(WaitEventObject(event, 30), WaitResult::kTimedOut);
  EXPECT_GE(ElapsedMs(start), 30);
}

TEST(EventObject, TimeOutsReturnInTime) {
  EventObject event = CreateEventObject(EventReset::kAutomatic, false);
  for (uint32_t timeout : {0u, 20u, 150u, 1001u}) {
    auto start = Clock::now();
    EXPECT_EQ(WaitEventObject(event, timeout), WaitResult::kTimedOut) << timeout;
    int64_t elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, timeout) << timeout;
    EXPECT_LT(elapsed, timeout + 2000) << timeout;  // generous for loaded machines
  }
}

TEST(EventObject, AutoResetEventIsClearedByTheWaitThatSawIt) {
  EventObject event = CreateEventObject(EventReset::kAutomatic, false);
  std::thread setter([&] { SetEventObject(event); });
  const WaitResult first = WaitEventObject(event, 5000);
  setter.join();
  // Only a wait that saw the set consumed it; otherwise it is still there.
  const WaitResult second = WaitEventObject(event, 20);
  EXPECT_NE(first, second);
  auto start = Clock::now();
  EXPECT_EQ(WaitEventObject(event, 20), WaitResult::kTimedOut);
  EXPECT_GE(ElapsedMs(start), 20);
}

// Set notifies under the event's mutex, so the waiter may destroy the event
// as soon as its wait returns while the setter is still leaving Set.
TEST(EventObject, AWaiterMayDestroyTheEventOnceItsWaitReturns) {
  for (int round = 0; round < 100; ++round) {
    auto event = std::make_unique<EventObject>(CreateEventObject(EventReset::kAutomatic, false));
    std::thread setter([raw = event.get()] { SetEventObject(*raw); });
    ASSERT_EQ(WaitEventObject(*event, kInfiniteWait), WaitResult::kSignalled);
    event.reset();
    setter.join();
  }
}

TEST(EventObject, MovingHandsOverTheEventItself) {
  EventObject original = CreateEventObject(EventReset::kManual, false);
  SetEventObject(original);
  EventObject moved(std::move(original));
  EXPECT_EQ(WaitEventObject(moved, 0), WaitResult::kSignalled);

  // Assigning over an event destroys it and takes the other's state.
  EventObject target = CreateEventObject(EventReset::kAutomatic, false);
  target = std::move(moved);
  EXPECT_EQ(WaitEventObject(target, 0), WaitResult::kSignalled);
  EXPECT_EQ(WaitEventObject(target, 0), WaitResult::kSignalled);  // still manual reset
}

TEST(EventObject, MovedFromEventIsReportedAndIgnored) {
  EventObject event = CreateEventObject(EventReset::kManual, true);
  EventObject taker(std::move(event));
  CaptureLog log;
  SetEventObject(event);
  ResetEventObject(event);
  EXPECT_EQ(WaitEventObject(event, kInfiniteWait), WaitResult::kTimedOut);
  EXPECT_EQ(log.Lines().size(), 3u);
  EXPECT_TRUE(log.Contains("assert failed"));
  // The event went to the taker untouched.
  EXPECT_EQ(WaitEventObject(taker, 0), WaitResult::kSignalled);
}

}  // namespace

}  // namespace zuza
