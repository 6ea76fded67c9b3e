#include "net/connection_speed_meter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zuza {
namespace {

TEST(ConnectionSpeedMeterTest, RatesFollowTheUpdates) {
  struct Update {
    uint64_t now;
    uint64_t up;
    uint64_t down;
  };
  struct Case {
    const char* name;
    std::vector<Update> updates;
    uint32_t up_rate;
    uint32_t down_rate;
  };
  const Case cases[] = {
      {"the first update measures from time 0", {{2000000, 4000000, 1000000}}, 2000000, 500000},
      {"3,000,000 bytes over 1.5 s", {{1000000, 0, 0}, {2500000, 3000000, 0}}, 2000000, 0},
      {"a second update within a second changes nothing",
       {{1000000, 0, 0}, {2000000, 1000, 2000}, {2999999, 900000, 900000}},
       1000,
       2000},
      {"an update earlier than the last changes nothing",
       {{5000000, 0, 0}, {6000000, 1000, 1000}, {1000000, 900000, 900000}},
       1000,
       1000},
      {"the mean of the three newest samples",
       {{1000000, 0, 0}, {2000000, 100, 0}, {3000000, 300, 0}, {4000000, 600, 0}, {5000000, 1000, 0}},
       300,
       0},
      // 1 byte over 2 s is a zero sample: the run of non-zero samples ends there.
      {"samples 300, 0, 100 give 300",
       {{1000000, 0, 0}, {2000000, 100, 0}, {4000000, 101, 0}, {5000000, 401, 0}},
       300,
       0},
      {"an unchanged total drops the rate to 0 at once",
       {{1000000, 0, 0}, {2000000, 5000, 5000}, {3000000, 5000, 7000}},
       0,
       3500},
      {"a restarted counter clears the samples and measures from its new total",
       {{1000000, 0, 0}, {2000000, 9000, 0}, {3000000, 100, 0}, {4000000, 600, 0}},
       500,
       0},
      {"three samples near 4 GB/s average without wrapping",
       {{1000000, 0, 0}, {2000000, 3000000000, 0}, {3000000, 6000000000, 0}, {4000000, 9000000000, 0}},
       3000000000u,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionSpeedMeter meter;
    for (const Update& u : c.updates) meter.Update(u.now, u.up, u.down);
    EXPECT_EQ(meter.GetUpSpeed(), c.up_rate);
    EXPECT_EQ(meter.GetDownSpeed(), c.down_rate);
  }
}

TEST(ConnectionSpeedMeterTest, AFreshMeterReadsZero) {
  ConnectionSpeedMeter meter;
  EXPECT_EQ(meter.GetUpSpeed(), 0u);
  EXPECT_EQ(meter.GetDownSpeed(), 0u);
  meter.Update(999999, 5000, 5000);  // within a second of time 0
  EXPECT_EQ(meter.GetUpSpeed(), 0u);
}

}  // namespace
}  // namespace zuza
