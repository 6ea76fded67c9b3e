#include "platform/local_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <optional>

#include "support/fake_clock.h"
#include "support/scoped_time_zone.h"

namespace zuza {

namespace {

class LocalTime : public ::testing::Test {
 protected:
  void SetZone(const char* zone) { zone_.Set(zone); }

 private:
  ScopedTimeZone zone_{"UTC0"};
};

// Seconds since 1970 of a UTC date and time.
int64_t Utc(int year, int month, int day, int hour = 12, int minute = 0, int second = 0) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t));
}

TEST_F(LocalTime, DayDifferencesCompareCalendarDates) {
  struct Case {
    int64_t a, b;
    bool different;
    int64_t days;
  };
  const Case cases[] = {
      {Utc(2024, 5, 1, 0, 0, 0), Utc(2024, 5, 1, 23, 59, 59), false, 0},
      {Utc(2024, 5, 2, 0, 0, 0), Utc(2024, 5, 1, 23, 59, 59), true, 1},
      {Utc(2024, 5, 1), Utc(2024, 5, 8), true, -7},
      {Utc(2024, 3, 1), Utc(2024, 2, 28), true, 2},   // leap day between
      {Utc(2025, 1, 1), Utc(2024, 12, 31), true, 1},  // end of a leap year
      {Utc(2024, 1, 1), Utc(2023, 1, 1), true, 365},
      {Utc(2025, 1, 1), Utc(2024, 1, 1), true, 366},
      {Utc(2024, 12, 31), Utc(2023, 12, 31), true, 366},  // same day of year, other year
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDifferentLocalDay(c.a, c.b), c.different) << c.a << " " << c.b;
    EXPECT_EQ(LocalDaysBetween(c.a, c.b), c.days) << c.a << " " << c.b;
  }
}

TEST_F(LocalTime, DaysFollowTheLocalZone) {
  SetZone("CET-1");  // one hour east of UTC
  // 22:30 and 23:30 UTC on Jan 1 are 23:30 Jan 1 and 00:30 Jan 2 in the zone.
  EXPECT_EQ(IsDifferentLocalDay(Utc(2024, 1, 1, 23, 30), Utc(2024, 1, 1, 22, 30)), true);
  EXPECT_EQ(LocalDaysBetween(Utc(2024, 1, 1, 23, 30), Utc(2024, 1, 1, 22, 30)), 1);
  EXPECT_EQ(IsDifferentLocalDay(Utc(2024, 1, 1, 23, 30), Utc(2024, 1, 2, 12, 0)), false);
}

TEST_F(LocalTime, ATimeWithoutALocalDateIsNoAnswer) {
  constexpr int64_t kNoCalendarDate = INT64_MAX;
  EXPECT_EQ(IsDifferentLocalDay(kNoCalendarDate, Utc(2024, 1, 1)), std::nullopt);
  EXPECT_EQ(LocalDaysBetween(Utc(2024, 1, 1), kNoCalendarDate), std::nullopt);
}

TEST_F(LocalTime, FormatLocalDateTimeWritesTheLocalTime) {
  char buffer[32];
  EXPECT_EQ(FormatLocalDateTime(buffer, sizeof buffer, 1700000000), 19u);
  EXPECT_STREQ(buffer, "2023-11-14 22:13:20");

  SetZone("CET-1");
  EXPECT_EQ(FormatLocalDateTime(buffer, sizeof buffer, 1700000000), 19u);
  EXPECT_STREQ(buffer, "2023-11-14 23:13:20");
  EXPECT_EQ(FormatLocalDateTime(buffer, sizeof buffer, Utc(2024, 2, 29, 23, 5, 9)), 19u);
  EXPECT_STREQ(buffer, "2024-03-01 00:05:09");

  char small[5];
  EXPECT_EQ(FormatLocalDateTime(small, sizeof small, 1700000000), 4u);
  EXPECT_STREQ(small, "2023");
}

TEST_F(LocalTime, SecondsOfDayOfTheCurrentWallClock) {
  FakeClock clock(1000000000000ull, 1700000000);  // 22:13:20 UTC
  EXPECT_EQ(GetLocalSecondsOfDay(), 22 * 3600 + 13 * 60 + 20);
  SetZone("CET-1");
  EXPECT_EQ(GetLocalSecondsOfDay(), 23 * 3600 + 13 * 60 + 20);
  clock.AdvanceSeconds(3600);
  EXPECT_EQ(GetLocalSecondsOfDay(), 13 * 60 + 20);
  // Local midnight is a time of day like any other.
  clock.AdvanceSeconds(86400 - 13 * 60 - 20);
  EXPECT_EQ(GetLocalSecondsOfDay(), 0);
}

}  // namespace

}  // namespace zuza
