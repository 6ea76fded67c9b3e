#include "platform/monotonic_clock.h"

#include <gtest/gtest.h>

#include "platform/clock_cache.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

TEST(MonotonicClock, SystemReadingsAgreeAndSecondsAreFarFromZero) {
  uint64_t us = GetMonotonicMicroseconds();
  uint64_t ms = GetMonotonicMs();
  uint64_t us_after = GetMonotonicMicroseconds();
  EXPECT_GE(ms, us / 1000);
  EXPECT_LE(ms, us_after / 1000);
  EXPECT_GE(GetMonotonicSeconds(), kMonotonicSecondsOffset);
  CheckMonotonicClock();
}

TEST(MonotonicClock, ReadingsComeFromTheInstalledSource) {
  FakeClock clock(1234567891234ull, 1700000000);
  EXPECT_EQ(GetMonotonicMicroseconds(), 1234567891u);
  EXPECT_EQ(GetMonotonicMs(), 1234567u);
  EXPECT_EQ(GetMonotonicSeconds(), 946080000 + 1234);
  EXPECT_EQ(GetWallClockSeconds(), 1700000000);

  clock.AdvanceMicroseconds(1500000);
  EXPECT_EQ(GetMonotonicMicroseconds(), 1236067891u);
  EXPECT_EQ(GetMonotonicMs(), 1236067u);
  EXPECT_EQ(GetMonotonicSeconds(), 946080000 + 1236);
  EXPECT_EQ(GetWallClockSeconds(), 1700000001);
}

TEST(MonotonicClock, SecondsRoundDownAcrossTheOffset) {
  FakeClock clock(999999999ull);
  EXPECT_EQ(GetMonotonicSeconds(), kMonotonicSecondsOffset);
  clock.AdvanceMicroseconds(1);
  EXPECT_EQ(GetMonotonicSeconds(), kMonotonicSecondsOffset + 1);
}

TEST(MonotonicClockDeathTest, UnreadableClockIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FakeClock clock;
        clock.FailMonotonic();
        CheckMonotonicClock();
      },
      "assert failed .*monotonic_clock");
}

TEST(ClockCache, RefreshTakesBothClocksAndConvertsToWallClock) {
  FakeClock clock(5000000000000ull, 1700000000);
  RefreshClockCache();
  EXPECT_EQ(CachedNowSeconds, 946080000 + 5000);
  EXPECT_EQ(CachedWallClockSeconds, 1700000000);

  EXPECT_EQ(MonotonicToWallClock(0), 0);
  EXPECT_EQ(MonotonicToWallClock(-1), -1);
  EXPECT_EQ(MonotonicToWallClock(946080000 + 4990), 1700000000 - 10);

  // Stepping the wall clock moves converted times with it, not the monotonic ones.
  clock.SetWallClockSeconds(1800000000);
  RefreshClockCache();
  EXPECT_EQ(CachedNowSeconds, 946080000 + 5000);
  EXPECT_EQ(MonotonicToWallClock(946080000 + 4990), 1800000000 - 10);
}

TEST(ClockCache, SecondsSinceStartFollowTheCache) {
  FakeClock clock;
  RefreshClockCache();
  SetStartTime(CachedNowSeconds);
  EXPECT_EQ(GetStartTime(), CachedNowSeconds);
  clock.AdvanceSeconds(75);
  EXPECT_EQ(GetSecondsSinceStart(), 0);  // the cache has not moved yet
  RefreshClockCache();
  EXPECT_EQ(GetSecondsSinceStart(), 75);
}

// The wall-clock start is taken when the start is set: later steps of the
// wall clock do not move it.
TEST(ClockCache, TheStartIsAlsoRecordedOnTheWallClock) {
  FakeClock clock;
  clock.SetWallClockSeconds(1700000000);
  RefreshClockCache();
  SetStartTime(CachedNowSeconds - 30);
  EXPECT_EQ(GetStartWallClockTime(), 1700000000 - 30);
  clock.SetWallClockSeconds(1800000000);
  RefreshClockCache();
  EXPECT_EQ(GetStartWallClockTime(), 1700000000 - 30);
  SetStartTime(0);
  EXPECT_EQ(GetStartWallClockTime(), 0);
}

TEST(FakeClock, RestoresTheSystemClockAndTheCache) {
  RefreshClockCache();
  const int64_t cached_now = CachedNowSeconds;
  {
    FakeClock clock(1);
    RefreshClockCache();
    EXPECT_EQ(CachedNowSeconds, kMonotonicSecondsOffset);
  }
  EXPECT_EQ(CachedNowSeconds, cached_now);
  EXPECT_GE(GetMonotonicSeconds(), cached_now);
}

}  // namespace

}  // namespace zuza
