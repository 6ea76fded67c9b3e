#include "platform/load_meter.h"

#include <gtest/gtest.h>

#include "platform/test_milliseconds.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

class LoadMeterTest : public ::testing::Test {
 protected:
  // Awake for awake_ms, then asleep for sleep_ms.
  void Cycle(uint64_t awake_ms, uint64_t sleep_ms) {
    clock_.AdvanceMicroseconds(awake_ms * kMs);
    meter_.BeginIdle();
    clock_.AdvanceMicroseconds(sleep_ms * kMs);
    meter_.EndIdle();
  }

  FakeClock clock_;
  LoadMeter meter_;
};

TEST_F(LoadMeterTest, FirstWakeUpOnlyOpensAWindow) {
  EXPECT_EQ(meter_.GetLoad(), 0.0);
  Cycle(10, 10);
  EXPECT_EQ(meter_.GetLoad(), 0.0);
}

TEST_F(LoadMeterTest, BusyFractionOfAClosedWindow) {
  Cycle(0, 0);      // window opens
  Cycle(300, 400);  // 0.7 s: still open
  EXPECT_EQ(meter_.GetLoad(), 0.0);
  Cycle(100, 500);  // 1.3 s, 0.9 s asleep
  EXPECT_DOUBLE_EQ(meter_.GetLoad(), 0.4 / 1.3);
}

TEST_F(LoadMeterTest, WakeUpsWithinTheFirstSecondNeverChangeTheLoad) {
  Cycle(0, 0);
  Cycle(600, 600);  // closes a 1.2 s window: load 0.5
  const double load = meter_.GetLoad();
  EXPECT_DOUBLE_EQ(load, 0.5);
  for (int i = 0; i < 9; ++i) {
    Cycle(50, 50);  // up to 0.9 s after the window start
    EXPECT_EQ(meter_.GetLoad(), load) << i;
  }
}

TEST_F(LoadMeterTest, LongSleepMeansIdle) {
  Cycle(0, 0);
  Cycle(500, 600);  // load 500/1100
  clock_.AdvanceMicroseconds(100 * kMs);
  meter_.BeginIdle();
  clock_.AdvanceMicroseconds(1000 * kMs);
  EXPECT_GT(meter_.GetLoad(), 0.0);  // exactly one second asleep: not yet
  clock_.AdvanceMicroseconds(1);
  EXPECT_EQ(meter_.GetLoad(), 0.0);  // more than one second asleep
  clock_.AdvanceMicroseconds(2000 * kMs);
  meter_.EndIdle();  // a 3.1 s window slept through
  EXPECT_EQ(meter_.GetLoad(), 0.0);
}

TEST_F(LoadMeterTest, LongSleepCountsOnlyInWindowsOfUpToTwoSeconds) {
  Cycle(0, 0);
  Cycle(200, 1500);  // 1.7 s window with a 1.5 s sleep: the fraction stands
  EXPECT_DOUBLE_EQ(meter_.GetLoad(), 0.2 / 1.7);
  Cycle(2500, 500);  // 3 s window, short sleep: the fraction stands
  EXPECT_DOUBLE_EQ(meter_.GetLoad(), 2.5 / 3.0);
}

TEST_F(LoadMeterTest, AwakeForMoreThanASecondIsFullyBusy) {
  Cycle(0, 0);
  Cycle(100, 1000);  // load 0.1 / 1.1
  EXPECT_LT(meter_.GetLoad(), 0.5);
  clock_.AdvanceMicroseconds(1000 * kMs);
  EXPECT_LT(meter_.GetLoad(), 0.5);  // exactly one second awake
  clock_.AdvanceMicroseconds(1);
  EXPECT_EQ(meter_.GetLoad(), 1.0);
}

}  // namespace

}  // namespace zuza
