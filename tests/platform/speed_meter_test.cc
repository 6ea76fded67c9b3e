#include "platform/speed_meter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/fake_clock.h"

namespace zuza {

namespace {

// One interval: the bytes, then the clock moves on and the meter recomputes.
SpeedMeter::Counts Interval(FakeClock& clock, SpeedMeter& meter, uint64_t first, uint64_t second,
                            uint64_t ms) {
  meter.Add(first, second);
  clock.AdvanceMilliseconds(ms);
  return meter.Update();
}

TEST(SpeedMeter, RisesOverFiveIntervalsToTheMeanRate) {
  FakeClock clock;
  SpeedMeter meter;
  meter.Add(1, 0);  // starts the meter
  clock.AdvanceMilliseconds(1000);
  meter.Update();
  const uint64_t expected[] = {200000, 400000, 600000, 800000, 1000000, 1000000, 1000000};
  for (uint64_t rate : expected) {
    const SpeedMeter::Counts taken = Interval(clock, meter, 1000000, 3000, 1000);
    EXPECT_EQ(taken.first, 1000000u);
    EXPECT_EQ(taken.second, 3000u);
    EXPECT_EQ(meter.GetDownSpeed(), rate);
  }
  EXPECT_EQ(meter.GetUpSpeed(), 3000u);
}

TEST(SpeedMeter, AddingNothingDoesNotStartTheMeter) {
  FakeClock clock;
  SpeedMeter meter;
  meter.Add(0, 0);
  clock.AdvanceMilliseconds(5000);
  const SpeedMeter::Counts taken = meter.Update();
  EXPECT_EQ(taken.first, 0u);
  EXPECT_EQ(taken.second, 0u);
  // Still not started: the next interval is measured from the first real
  // addition, not from construction.
  meter.Add(1000, 0);
  clock.AdvanceMilliseconds(1000);
  meter.Update();
  EXPECT_EQ(meter.GetDownSpeed(), 1000u / 5);
}

TEST(SpeedMeter, TooEarlyRecomputeKeepsTheBytesForTheNextInterval) {
  FakeClock clock;
  SpeedMeter meter;
  meter.Add(500, 0);
  clock.AdvanceMilliseconds(1000);
  meter.Update();
  meter.Add(1000, 0);
  clock.AdvanceMilliseconds(500);
  const SpeedMeter::Counts early = meter.Update();
  EXPECT_EQ(early.first, 0u);
  EXPECT_EQ(meter.GetDownSpeed(), 100u);
  clock.AdvanceMilliseconds(299);  // 799 ms: still too early
  EXPECT_EQ(meter.Update().first, 0u);
  clock.AdvanceMilliseconds(1);
  EXPECT_EQ(meter.Update().first, 1000u);
  // 1000 bytes over 800 ms.
  EXPECT_EQ(meter.GetDownSpeed(), 100u + 1250u / 5);
}

TEST(SpeedMeter, QuietIntervalDropsTheOldestOnlyOnceTheHistoryIsFull) {
  FakeClock clock;
  SpeedMeter meter;
  meter.Add(1, 0);
  clock.AdvanceMilliseconds(1000);
  meter.Update();
  Interval(clock, meter, 5000, 0, 1000);
  Interval(clock, meter, 10000, 0, 1000);
  // Fewer than five pairs: a quiet interval adds 0 and removes nothing.
  Interval(clock, meter, 0, 0, 1000);
  EXPECT_EQ(meter.GetDownSpeed(), 1000u + 2000u);
  meter.Add(1, 0);  // a byte keeps the meter's intervals going
  clock.AdvanceMilliseconds(1000);
  meter.Update();
  // Five pairs now (1, 5000, 10000, 0, 1); the next quiet interval drops the
  // oldest (1 byte/s, contributing 0) and then the 5000 one.
  EXPECT_EQ(meter.GetDownSpeed(), 3000u);
  Interval(clock, meter, 0, 0, 1000);
  EXPECT_EQ(meter.GetDownSpeed(), 3000u);
  Interval(clock, meter, 0, 0, 1000);
  EXPECT_EQ(meter.GetDownSpeed(), 2000u);
}

TEST(SpeedMeter, MeasuresAcrossTheMillisecondWrap) {
  // 50 ms before the low 32 bits of the millisecond clock wrap.
  const uint64_t wrap_ms = (uint64_t{1} << 32) * 3;
  FakeClock clock((wrap_ms - 50) * 1000000);
  SpeedMeter meter;
  meter.Add(1, 0);
  clock.AdvanceMilliseconds(1000);
  EXPECT_EQ(meter.Update().first, 1u);
  meter.Add(0, 2000);
  clock.AdvanceMilliseconds(1000);
  EXPECT_EQ(meter.Update().second, 2000u);
  EXPECT_EQ(meter.GetUpSpeed(), 400u);
}

TEST(SpeedMeter, ResetForgetsEverythingUntilTheNextAddition) {
  FakeClock clock;
  for (bool use_lock : {false, true}) {
    SpeedMeter meter(use_lock);
    meter.Add(1, 0);
    clock.AdvanceMilliseconds(1000);
    meter.Update();
    Interval(clock, meter, 10000, 10000, 1000);
    meter.Add(77, 77);
    meter.Reset();
    EXPECT_EQ(meter.GetDownSpeed(), 0u);
    EXPECT_EQ(meter.GetUpSpeed(), 0u);
    clock.AdvanceMilliseconds(2000);
    EXPECT_EQ(meter.Update().first, 0u);
    const SpeedMeter::Counts taken = Interval(clock, meter, 1000, 0, 1000);
    EXPECT_EQ(taken.first, 1000u);
    EXPECT_EQ(meter.GetDownSpeed(), 200u);
  }
}

TEST(SpeedMeter, ConcurrentAdditionsLoseNoBytes) {
  FakeClock clock;
  for (bool use_lock : {false, true}) {
    SCOPED_TRACE(use_lock);
    SpeedMeter meter(use_lock);
    constexpr int kThreads = 8;
    constexpr int kAdds = 2000;
    uint64_t first = 0;
    uint64_t second = 0;
    auto take = [&] {
      const SpeedMeter::Counts taken = meter.Update();
      first += taken.first;
      second += taken.second;
    };
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kAdds; ++i) meter.Add(3, 1);
        running.fetch_sub(1);
      });
    }
    // Recompute while they add: every byte is taken exactly once.
    while (running.load() > 0) {
      clock.AdvanceMilliseconds(1000);
      take();
    }
    for (std::thread& thread : threads) thread.join();
    clock.AdvanceMilliseconds(1000);
    take();
    EXPECT_EQ(first, uint64_t{3} * kThreads * kAdds);
    EXPECT_EQ(second, uint64_t{1} * kThreads * kAdds);
  }
}

}  // namespace

}  // namespace zuza
