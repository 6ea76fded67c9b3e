#include "udp_transport/udp_manager_pace.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zuza {
namespace {

constexpr uint64_t kNow = 5000000;

struct PaceCase {
  const char* what;
  int flags;
  uint64_t next_timer_us;
  int64_t wait_us;
};

class UdpManagerPaceTest : public testing::TestWithParam<PaceCase> {};

TEST_P(UdpManagerPaceTest, TheWaitFollowsWhatThePassReported) {
  UdpManagerPace pace;
  pace.Finished(GetParam().flags);
  EXPECT_EQ(pace.idle(), (GetParam().flags & 3) == 0);
  EXPECT_EQ(pace.NextWaitUs(kNow, GetParam().next_timer_us), GetParam().wait_us);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UdpManagerPaceTest,
    testing::Values(
        // Work is served at the short waits whatever the timers say.
        PaceCase{"busy", UdpManagerPace::kFlagBusy, kNow + 40000, 1000},
        PaceCase{"busy_and_work", UdpManagerPace::kFlagBusy | UdpManagerPace::kFlagWork, 0, 1000},
        PaceCase{"first_generation_work", UdpManagerPace::kFlagWork, kNow + 500000, 20000},
        // Idle: until the next timer, at most a second.
        PaceCase{"idle_timer_soon", 0, kNow + 37000, 37000},
        PaceCase{"idle_timer_far", 0, kNow + 5000000, 1000000},
        PaceCase{"idle_no_timer", 0, 0, 1000000},
        PaceCase{"idle_timer_overdue", 0, kNow - 1000, 0}),
    [](const testing::TestParamInfo<PaceCase>& info) { return info.param.what; });

TEST(UdpManagerPace, TheFirstWaitIsTheFirstGenerationsAndAnIdlePassEndsTheShortWaits) {
  UdpManagerPace pace;
  EXPECT_FALSE(pace.idle());
  EXPECT_EQ(pace.NextWaitUs(kNow, 0), 20000);
  pace.Finished(UdpManagerPace::kFlagBusy);
  EXPECT_EQ(pace.NextWaitUs(kNow, 0), 1000);
  pace.Finished(0);
  EXPECT_TRUE(pace.idle());
  EXPECT_EQ(pace.NextWaitUs(kNow, kNow + 50000), 50000);
}

}  // namespace
}  // namespace zuza
