#include "platform/run_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/event_object.h"

namespace zuza {

namespace {

TEST(RunGate, OpenGateLetsThreadsThrough) {
  WaitWhileSuspended();
  OpenRunGate();
  WaitWhileSuspended();
}

TEST(RunGate, ClosedGateHoldsEveryThreadUntilItOpens) {
  constexpr int kThreads = 4;
  CloseRunGate();
  std::atomic<int> arrived{0}, passed{0};
  EventObject all_arrived = CreateEventObject(EventReset::kManual, false);
  EventObject one_passed = CreateEventObject(EventReset::kManual, false);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      if (++arrived == kThreads) SetEventObject(all_arrived);
      WaitWhileSuspended();
      ++passed;
      SetEventObject(one_passed);
    });
  WaitEventObject(all_arrived, kInfiniteWait);
  // Give the threads time to (wrongly) pass the closed gate.
  EXPECT_EQ(WaitEventObject(one_passed, 100), WaitResult::kTimedOut);
  EXPECT_EQ(passed, 0);

  OpenRunGate();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(passed, kThreads);

  // Open stays open: later passes do not block.
  WaitWhileSuspended();
}

}  // namespace

}  // namespace zuza
