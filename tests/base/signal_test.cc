#include "base/signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zuza {

namespace {

TEST(Signal, SlotsRunInConnectionOrderWhileConnected) {
  Signal<int, const std::string&> signal;
  std::vector<std::string> calls;
  ScopedConnection a =
      signal.Connect([&](int n, const std::string& s) { calls.push_back("a" + std::to_string(n) + s); });
  {
    ScopedConnection b =
        signal.Connect([&](int n, const std::string&) { calls.push_back("b" + std::to_string(n)); });
    signal.Emit(1, "x");
    a.Disconnect();
    EXPECT_FALSE(a.IsConnected());
    EXPECT_TRUE(b.IsConnected());
    signal.Emit(2, "y");
  }
  signal.Emit(3, "z");  // b went with its scope
  EXPECT_EQ(calls, (std::vector<std::string>{"a1x", "b1", "b2"}));
}

TEST(Signal, BlockedSignalCallsNoSlot) {
  Signal<> signal;
  int calls = 0;
  ScopedConnection connection = signal.Connect([&] { ++calls; });
  signal.SetBlocked(true);
  EXPECT_TRUE(signal.IsBlocked());
  signal.Emit();
  signal.SetBlocked(false);
  signal.Emit();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(connection.IsConnected());  // blocking keeps the connections
}

TEST(Signal, DisconnectAllAndTheSignalsEndEndTheConnections) {
  auto signal = std::make_unique<Signal<>>();
  int calls = 0;
  ScopedConnection first = signal->Connect([&] { ++calls; });
  signal->DisconnectAll();
  signal->Emit();
  EXPECT_FALSE(first.IsConnected());

  ScopedConnection second = signal->Connect([&] { ++calls; });
  signal.reset();
  EXPECT_FALSE(second.IsConnected());
  second.Disconnect();  // the signal has gone: nothing to do
  EXPECT_EQ(calls, 0);
}

TEST(Signal, MovingAConnectionKeepsTheSlotAndAssigningDropsTheOldOne) {
  Signal<> signal;
  std::vector<char> calls;
  ScopedConnection a = signal.Connect([&] { calls.push_back('a'); });
  ScopedConnection moved = std::move(a);
  EXPECT_TRUE(moved.IsConnected());
  moved = signal.Connect([&] { calls.push_back('b'); });
  signal.Emit();
  EXPECT_EQ(calls, std::vector<char>{'b'});
}

TEST(Signal, SlotMayDisconnectItselfAndConnectOthersWhileItRuns) {
  Signal<> signal;
  std::vector<char> calls;
  ScopedConnection self;
  ScopedConnection added;
  self = signal.Connect([&] {
    calls.push_back('a');
    self.Disconnect();
    added = signal.Connect([&] { calls.push_back('c'); });
    signal.Emit();  // nested: a is gone, c is new
  });
  ScopedConnection b = signal.Connect([&] { calls.push_back('b'); });
  signal.Emit();
  // The outer emission still calls b, listed when it began, but not c.
  EXPECT_EQ(calls, (std::vector<char>{'a', 'b', 'c', 'b'}));
}

TEST(Signal, DisconnectWaitsForACallRunningOnAnotherThread) {
  Signal<> signal;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> returned{false};
  auto touched = std::make_unique<int>(0);
  int* target = touched.get();
  ScopedConnection connection = signal.Connect([&, released, target] {
    entered.set_value();
    released.wait();
    ++*target;
    returned = true;
  });

  std::thread emitter([&] { signal.Emit(); });
  entered.get_future().wait();
  std::promise<void> disconnecting;
  bool returned_first = false;
  std::thread disconnecter([&] {
    disconnecting.set_value();
    connection.Disconnect();
    returned_first = returned.load();
    touched.reset();  // the slot must be done with it
  });
  disconnecting.get_future().wait();
  release.set_value();
  disconnecter.join();
  emitter.join();
  EXPECT_TRUE(returned_first);
}

TEST(Signal, ThreadsConnectEmitAndDisconnectTogether) {
  Signal<int> signal;
  std::atomic<int> sum{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        ScopedConnection connection = signal.Connect([&](int n) { sum += n; });
        signal.Emit(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Each emission reaches at least its own thread's slot.
  EXPECT_GE(sum.load(), 200);
}

}  // namespace

}  // namespace zuza
