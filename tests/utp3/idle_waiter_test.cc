#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "utp3/idle_waiter.h"

namespace zuza {

namespace Utp3 {

class IdleWaiterProbe {
 public:
  // A wake-up of the condition variable that no Wake asked for.
  static void WakeSpuriously(IdleWaiter& waiter) {
    std::lock_guard<std::mutex> lock(waiter.mutex_);
    waiter.condition_.notify_all();
  }
};

namespace {

std::string Counters(IdleWaiter& waiter) {
  std::ostringstream out;
  waiter.DumpCounters(out);
  return out.str();
}

// Records the sleeps a waiter takes, numbered by the idle pass that took
// them, and lets a test wait for a count of them.
class SleepLog {
 public:
  Sleeper Recorder() {
    return [this](std::chrono::microseconds duration) {
      std::lock_guard<std::mutex> lock(mutex_);
      sleeps_.push_back(duration.count());
      changed_.notify_all();
    };
  }
  std::vector<int64_t> Sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }
  void WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return sleeps_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int64_t> sleeps_;
};

TEST(IdleWaiterTest, TwoWakesBeforeTheNextIdleAreOnePokeAndNoSleep) {
  SleepLog log;
  IdleWaiter waiter(0, 1000, IdleWaiter::kArmAfter, IdleWaiter::kBlockAfter - IdleWaiter::kArmAfter, log.Recorder());
  waiter.Wake();
  waiter.Wake();
  EXPECT_EQ(waiter.state(), IdleWaiter::State::Signalled);
  waiter.Idle();
  EXPECT_EQ(waiter.state(), IdleWaiter::State::Running);
  EXPECT_TRUE(log.Sleeps().empty());
  EXPECT_EQ(Counters(waiter), "s/i/b/p=0/0/0/1");

  // A running owner drops a wake; busy passes are counted and restart the
  // idle count.
  waiter.Wake();
  EXPECT_EQ(waiter.state(), IdleWaiter::State::Running);
  waiter.Idle();
  waiter.MarkBusy();
  waiter.Idle();
  EXPECT_EQ(log.Sleeps(), (std::vector<int64_t>{1000, 1000}));
  EXPECT_EQ(Counters(waiter), "s/i/b/p=0/2/1/0");
}

TEST(IdleWaiterTest, ARunningOwnerSleepsThenArmsAtItsSeventhIdlePass) {
  SleepLog log;
  IdleWaiter waiter(3, 250, IdleWaiter::kArmAfter, IdleWaiter::kBlockAfter - IdleWaiter::kArmAfter, log.Recorder());
  waiter.MarkBusy();
  for (int pass = 1; pass <= 6; ++pass) waiter.Idle();
  EXPECT_EQ(waiter.state(), IdleWaiter::State::Running);
  waiter.Idle();
  EXPECT_EQ(waiter.state(), IdleWaiter::State::Armed);
  EXPECT_EQ(log.Sleeps(), std::vector<int64_t>(7, 250));
  EXPECT_EQ(waiter.SpinTimeMicros(), 7000u);

  // sleep_us 0: the same passes spin.
  SleepLog spins;
  IdleWaiter spinner(-1, 0, IdleWaiter::kArmAfter, IdleWaiter::kBlockAfter - IdleWaiter::kArmAfter, spins.Recorder());
  spinner.MarkBusy();
  for (int pass = 1; pass <= 11; ++pass) spinner.Idle();
  EXPECT_EQ(spinner.state(), IdleWaiter::State::Armed);
  EXPECT_TRUE(spins.Sleeps().empty());
}

TEST(IdleWaiterTest, ANeverWokenWaiterSkipsItsSeventhSleepAndBlocksAtTheTwelfthPassUntilWoken) {
  SleepLog log;
  IdleWaiter waiter(0, 1000, IdleWaiter::kArmAfter, IdleWaiter::kBlockAfter - IdleWaiter::kArmAfter, log.Recorder());
  std::atomic<bool> returned{false};
  std::thread owner([&] {
    for (int pass = 1; pass <= 12; ++pass) waiter.Idle();
    returned = true;
  });
  // Passes 1-6 and 8-11 sleep: ten sleeps, then the block.
  log.WaitFor(10);
  for (int i = 0; i < 100; ++i) {
    IdleWaiterProbe::WakeSpuriously(waiter);
    std::this_thread::yield();
  }
  EXPECT_FALSE(returned);
  EXPECT_EQ(waiter.state(), IdleWaiter::State::Blocked);
  waiter.Wake();
  owner.join();
  EXPECT_EQ(log.Sleeps().size(), 10u);
  EXPECT_EQ(Counters(waiter), "s/i/b/p=1/12/0/0");
  EXPECT_EQ(Counters(waiter), "s/i/b/p=0/0/0/0");
  // The signal that ended the block is consumed by the next pass.
  waiter.Idle();
  EXPECT_EQ(waiter.state(), IdleWaiter::State::Running);
  EXPECT_EQ(Counters(waiter), "s/i/b/p=0/0/0/1");
}

TEST(IdleWaiterTest, ACopyKeepsStateAndSettingsWithFreshCounters) {
  IdleWaiter waiter(5, 0);
  waiter.MarkBusy();
  waiter.Idle();
  const IdleWaiter copy(waiter);
  EXPECT_EQ(copy.state(), IdleWaiter::State::Running);
  EXPECT_EQ(copy.id(), 5);
  IdleWaiter copied(copy);
  EXPECT_EQ(Counters(copied), "s/i/b/p=0/0/0/0");
  EXPECT_EQ(Counters(waiter), "s/i/b/p=0/1/1/0");
}

// Producers publish work and then wake; the owner takes work or idles. No
// item may be left behind with the owner blocked.
TEST(IdleWaiterTest, ProducersWakeAnIdlingOwnerSoThatEveryItemArrives) {
  constexpr int kProducers = 4;
  constexpr uint64_t kItems = 100000;
  IdleWaiter waiter(-1, 20);
  std::mutex mutex;
  std::deque<uint64_t> queue;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (uint64_t i = p; i < kItems; i += kProducers) {
        {
          std::lock_guard<std::mutex> lock(mutex);
          queue.push_back(i);
        }
        waiter.Wake();
        if (i % 1000 == 0) std::this_thread::yield();
      }
    });
  }
  uint64_t received = 0;
  uint64_t sum = 0;
  while (received < kItems) {
    std::deque<uint64_t> taken;
    {
      std::lock_guard<std::mutex> lock(mutex);
      taken.swap(queue);
    }
    if (taken.empty()) {
      waiter.Idle();
      continue;
    }
    waiter.MarkBusy();
    received += taken.size();
    for (uint64_t item : taken) sum += item;
  }
  for (std::thread& producer : producers) producer.join();
  EXPECT_EQ(received, kItems);
  EXPECT_EQ(sum, kItems * (kItems - 1) / 2);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
