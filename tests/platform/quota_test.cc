#include "platform/quota.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/fake_clock.h"

namespace zuza {

namespace {

struct Allowance {
  uint64_t base;
  uint64_t bonus;
};

Allowance Of(const QuotaSlot* slot) {
  return {slot->base.load(), slot->bonus.load()};
}

// Takes everything the slot holds, as a consumer would.
uint64_t Drain(QuotaSlot* slot) {
  uint64_t pending = UINT64_MAX;
  slot->Take(&pending);
  return UINT64_MAX - pending;
}

TEST(Quota, SlotLayout) {
  Quota quota(2);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(quota.At(0)) % 64, 0u);
  EXPECT_EQ(offsetof(QuotaSlot, released), 64u);
  EXPECT_EQ(quota.At(0)->owner, &quota);
}

TEST(Quota, ARefillRoundsTheBaseUp) {
  Quota quota(3);
  quota.Refill(10);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Of(quota.At(i)).base, 4u);
}

TEST(Quota, ASlotThatUsedEverythingGetsTheWholeBase) {
  Quota quota(1);
  quota.Refill(100);
  EXPECT_EQ(Drain(quota.At(0)), 100u);
  quota.Refill(200);
  EXPECT_EQ(Of(quota.At(0)).base, 200u);
  EXPECT_EQ(Of(quota.At(0)).bonus, 0u);
}

// The unused base of idle slots goes, as bonus, to the slots that used theirs.
TEST(Quota, UnusedBaseGoesToTheBusySlot) {
  Quota quota(2);
  quota.Refill(200);
  EXPECT_EQ(Drain(quota.At(0)), 100u);
  quota.Refill(200);
  EXPECT_EQ(Of(quota.At(0)).base, 100u);
  EXPECT_EQ(Of(quota.At(0)).bonus, 100u);
  EXPECT_EQ(Of(quota.At(1)).base, 100u);
  EXPECT_EQ(Of(quota.At(1)).bonus, 0u);
  // The busy slot may now take base and bonus, and no more.
  EXPECT_EQ(Drain(quota.At(0)), 200u);
}

TEST(Quota, WhenNobodyUsedAnythingThePoolIsSharedEqually) {
  Quota quota(2);
  quota.Refill(200);
  // Both left their base of 100 and used 0 %: the sum of the shares is 0,
  // and the pool of 200 is divided equally.
  quota.Refill(200);
  EXPECT_EQ(Of(quota.At(0)).bonus, 100u);
  EXPECT_EQ(Of(quota.At(1)).bonus, 100u);
}

TEST(Quota, TakeStopsAtWhatTheSlotHolds) {
  Quota quota(1);
  quota.Refill(10);
  uint64_t pending = 4;
  EXPECT_FALSE(quota.At(0)->Take(&pending));
  EXPECT_EQ(pending, 0u);
  pending = 10;
  EXPECT_TRUE(quota.At(0)->Take(&pending));
  EXPECT_EQ(pending, 4u);
  EXPECT_EQ(Of(quota.At(0)).base, 0u);
}

TEST(Quota, ReleasedSlotsLeaveFromTheFrontAndAreReused) {
  Quota quota(0);
  QuotaSlot* first = quota.AddSlot();
  QuotaSlot* middle = quota.AddSlot();
  QuotaSlot* last = quota.AddSlot();
  EXPECT_EQ(quota.Count(), 3u);

  Quota::ReleaseSlotOf(middle);
  quota.Refill(30);
  // A released slot in the middle stays counted and keeps getting a base.
  EXPECT_EQ(quota.Count(), 3u);
  EXPECT_EQ(Of(middle).base, 10u);

  quota.ReleaseSlot(first);
  quota.Refill(30);
  // The front one leaves; the middle one is now at the front and leaves too.
  EXPECT_EQ(quota.Count(), 1u);
  EXPECT_EQ(quota.At(0), last);
  EXPECT_EQ(Of(last).base, 30u);

  quota.ReleaseSlot(last);
  QuotaSlot* reused = quota.AddSlot();
  EXPECT_EQ(reused, last);
  EXPECT_FALSE(reused->released);
  EXPECT_EQ(quota.Count(), 1u);
}

TEST(Quota, ReleasingAForeignSlotChangesNothing) {
  Quota quota(1);
  Quota other(1);
  quota.ReleaseSlot(other.At(0));
  EXPECT_FALSE(other.At(0)->released);
}

TEST(Quota, RefillByRateCountsTheElapsedTime) {
  FakeClock clock;
  Quota quota(1);
  quota.RefillByRate(1000);  // the first call counts 0.01 s
  EXPECT_EQ(Of(quota.At(0)).base, 10u);
  clock.AdvanceMilliseconds(2000);
  quota.RefillByRate(1000);
  EXPECT_EQ(Of(quota.At(0)).base, 2000u);
  quota.RestartRate();
  clock.AdvanceMilliseconds(5000);
  quota.RefillByRate(1000);
  EXPECT_EQ(Of(quota.At(0)).base, 10u);
}

TEST(QuotaDeathTest, AtBeyondTheQueueStopsTheProcess) {
  Quota quota(2);
  EXPECT_DEATH(quota.At(2), "assert failed");
}

// Several consumers take from one slot at once: together they get exactly
// its allowance, never more.
TEST(Quota, ConcurrentTakesNeverExceedTheAllowance) {
  Quota quota(2);
  quota.Refill(200000);
  Drain(quota.At(0));
  quota.Refill(200000);  // slot 0: base 100000 + bonus 100000
  std::atomic<uint64_t> taken{0};
  std::vector<std::thread> consumers;
  for (int i = 0; i < 4; ++i) {
    consumers.emplace_back([&] {
      for (;;) {
        uint64_t pending = 7;
        const bool short_of = quota.At(0)->Take(&pending);
        taken += 7 - pending;
        if (short_of) return;
      }
    });
  }
  for (std::thread& consumer : consumers) consumer.join();
  EXPECT_EQ(taken.load(), 200000u);
}

// Busy consumers on their own threads draining while a timer thread refills:
// nothing is taken beyond what the refills allotted, and the idle slots'
// share flows to the busy ones.
TEST(Quota, BusyConsumersGetTheIdleShareUnderThreads) {
  constexpr int kRounds = 50;
  constexpr uint64_t kTotal = 4000;
  Quota quota(0);
  QuotaSlot* busy[2] = {quota.AddSlot(), quota.AddSlot()};
  quota.AddSlot();
  quota.AddSlot();

  std::mutex mutex;
  std::condition_variable changed;
  int round = 0;    // guarded by mutex
  int drained = 0;  // consumers done with the round, guarded by mutex
  uint64_t last_round_taken[2] = {};
  std::vector<std::thread> consumers;
  for (int c = 0; c < 2; ++c) {
    consumers.emplace_back([&, c] {
      for (int seen = 1; seen <= kRounds; ++seen) {
        {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [&] { return round >= seen; });
        }
        const uint64_t took = Drain(busy[c]);
        std::lock_guard<std::mutex> lock(mutex);
        last_round_taken[c] = took;
        ++drained;
        changed.notify_all();
      }
    });
  }
  for (int r = 1; r <= kRounds; ++r) {
    quota.Refill(kTotal);
    std::unique_lock<std::mutex> lock(mutex);
    round = r;
    changed.notify_all();
    changed.wait(lock, [&] { return drained == 2 * r; });
    // Each busy slot has its base of 1000; from the second round on also
    // half of the 2000 the idle slots left.
    for (uint64_t took : last_round_taken) EXPECT_EQ(took, r == 1 ? 1000u : 2000u) << "round " << r;
  }
  for (std::thread& consumer : consumers) consumer.join();
}

}  // namespace

}  // namespace zuza
