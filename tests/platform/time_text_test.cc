#include "platform/time_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/localized_text_table.h"
#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"

namespace zuza {

namespace {

TEST(TimeText, FloorsTruncateTowardZero) {
  EXPECT_EQ(FloorToDay(90000), 86400);
  EXPECT_EQ(FloorToDay(86399), 0);
  EXPECT_EQ(FloorToDay(-1), 0);
  EXPECT_EQ(FloorToDay(-90000), -86400);
  EXPECT_EQ(FloorToHour(7199), 3600);
  EXPECT_EQ(FloorToHour(7200), 7200);
  EXPECT_EQ(FloorToHour(-3601), -3600);
}

std::string Duration(uint64_t seconds) {
  char buffer[64];
  const size_t length = FormatDuration(buffer, sizeof buffer, seconds);
  EXPECT_EQ(length, strlen(buffer)) << seconds;
  return buffer;
}

class FormatDurationTest : public ::testing::Test {
 protected:
  void SetUp() override { LocalizedTextTable::BuildDefaultStrings(); }
  void TearDown() override { LocalizedTextTable::BuildDefaultStrings(); }
};

TEST_F(FormatDurationTest, TwoUnitsWithTheSmallerRounded) {
  struct Case {
    uint64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "0s"},
      {59, "59s"},
      {60, "1m 0s"},
      {61, "1m 1s"},
      {3570, "59m 30s"},
      {3599, "59m 59s"},
      {3600, "1h 0m"},
      {5370, "1h 30m"},
      {5369, "1h 29m"},
      {86399, "24h 0m"},  // rounding may reach the next unit's count
      {86400, "1d 0h"},
      {91799, "1d 1h"},
      {604799, "7d 0h"},
      {604800, "1w 0d"},
      {31449599, "52w 0d"},
      {31449600, "1y 0w"},   // a year is 52 weeks
      {125798399, "4y 0w"},  // the last second with a text
      {125798400, ""},
      {200000000, ""},
      {uint64_t{1} << 40, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Duration(c.seconds), c.text) << c.seconds;
}

TEST_F(FormatDurationTest, UsesTheCurrentLanguage) {
  LocalizedTextTable::Set(269, "%d min %d s");
  EXPECT_EQ(Duration(3570), "59 min 30 s");
  EXPECT_EQ(Duration(59), "59s");
}

TEST_F(FormatDurationTest, CutsToTheBuffer) {
  char buffer[4];
  EXPECT_EQ(FormatDuration(buffer, sizeof buffer, 3570), 3u);
  EXPECT_STREQ(buffer, "59m");
}

TEST(TimeText, LogTimePrefixUsesLocalTime) {
  ScopedTimeZone zone("UTC");
  EXPECT_EQ(LogTimePrefix(9 * 3600 + 5 * 60 + 3, "x"), "[09:05:03]  x");

  zone.Set("XYZ-2");
  EXPECT_EQ(LogTimePrefix(7 * 3600 + 5 * 60 + 3, "two hours east"), "[09:05:03]  two hours east");
}

TEST(TimeText, UtcOffset) {
  struct Case {
    const char* zone;
    int64_t wall_seconds;
    int64_t offset;
  };
  const Case cases[] = {
      {"UTC", 1700000000, 0},
      {"XYZ-2", 1700000000, 7200},
      {"XYZ+5", 1700000000, -18000},
      {"XYZ-5:30", 1700000000, 19800},
      // Central European time, daylight saving from the last Sunday of March
      // to the last Sunday of October.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1688212800, 7200},  // 2023-07-01 12:00 UTC
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1704110400, 3600},  // 2024-01-01 12:00 UTC
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    FakeClock clock(1000000000000ull, c.wall_seconds);
    EXPECT_EQ(GetUtcOffsetSeconds(), c.offset) << c.zone << " " << c.wall_seconds;
  }
}

}  // namespace

}  // namespace zuza
