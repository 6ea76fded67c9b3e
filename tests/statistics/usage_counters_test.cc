// The lifetime traffic totals read from the settings that keep them.

#include "statistics/usage_counters.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "settings/settings_values.h"

namespace zuza {

namespace {

class UsageCountersTest : public ::testing::Test {
 protected:
  ~UsageCountersTest() override {
    g_main_settings.td.store(saved_td_);
    g_main_settings.tu.store(saved_tu_);
  }

  const int64_t saved_td_ = g_main_settings.td.load();
  const int64_t saved_tu_ = g_main_settings.tu.load();
};

TEST_F(UsageCountersTest, TotalsAreTheStoredSettingsEachInItsDirection) {
  struct Case {
    int64_t td;
    int64_t tu;
    uint64_t down;
    uint64_t up;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {12345, 678, 12345, 678},
      {INT64_MAX, 1, uint64_t{INT64_MAX}, 1},
      // A damaged file must not turn into an enormous total.
      {-1, INT64_MIN, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.td);
    g_main_settings.td.store(c.td);
    g_main_settings.tu.store(c.tu);
    EXPECT_EQ(UsageCounters::GetTotalDownloadBytes(), c.down);
    EXPECT_EQ(UsageCounters::GetTotalUploadBytes(), c.up);
  }
}

}  // namespace

}  // namespace zuza
