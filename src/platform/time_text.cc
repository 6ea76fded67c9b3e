#include "platform/time_text.h"

#include <ctime>

#include "base/localized_text_table.h"
#include "base/strfmt.h"
#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

// Rows of the localised text table holding the duration forms.
constexpr int kDaysHoursText = 267;     // "%dd %dh"
constexpr int kHoursMinutesText = 268;  // "%dh %dm"
constexpr int kMinutesSecondsText = 269;  // "%dm %ds"
constexpr int kSecondsText = 270;       // "%ds"
constexpr int kWeeksDaysText = 271;     // "%dw %dd"
constexpr int kYearsWeeksText = 272;    // "%dy %dw"

constexpr uint64_t kMinute = 60;
constexpr uint64_t kHour = 3600;
constexpr uint64_t kDay = 86400;
constexpr uint64_t kWeek = 604800;
constexpr uint64_t kYear = 52 * kWeek;

size_t FormatTwoUnits(char* buffer, size_t size, int text_id, uint64_t seconds, uint64_t unit,
                      uint64_t smaller_unit, uint64_t smaller_per_unit) {
  // Half a smaller unit is added so the smaller unit rounds to the nearest.
  const uint64_t rounded = seconds + smaller_unit / 2;
  return FormatToBuffer(buffer, size, LocalizedTextTable::Get(text_id), static_cast<int>(rounded / unit),
                        static_cast<int>(rounded / smaller_unit % smaller_per_unit));
}

}  // namespace

int64_t FloorToDay(int64_t seconds) { return seconds / 86400 * 86400; }

int64_t FloorToHour(int64_t seconds) { return seconds / 3600 * 3600; }

int64_t GetUtcOffsetSeconds() {
  const time_t now = static_cast<time_t>(GetWallClockSeconds());
  tm utc;
  if (!gmtime_r(&now, &utc)) return 0;
  utc.tm_isdst = -1;
  const time_t utc_read_as_local = mktime(&utc);
  if (utc_read_as_local == static_cast<time_t>(-1)) return 0;
  return static_cast<int64_t>(now) - static_cast<int64_t>(utc_read_as_local);
}

std::string LogTimePrefix(int64_t time, std::string_view text) {
  const time_t t = static_cast<time_t>(time);
  tm local{};
  // A time with no calendar date prints as midnight rather than losing the line.
  if (!localtime_r(&t, &local)) local = tm{};
  std::string line = FormatString("[%.2d:%.2d:%.2d]  ", local.tm_hour, local.tm_min, local.tm_sec);
  line.append(text);
  return line;
}

size_t FormatDuration(char* buffer, size_t size, uint64_t seconds) {
  if (seconds < kMinute)
    return FormatToBuffer(buffer, size, LocalizedTextTable::Get(kSecondsText), static_cast<int>(seconds));
  if (seconds < kHour)
    return FormatToBuffer(buffer, size, LocalizedTextTable::Get(kMinutesSecondsText),
                          static_cast<int>(seconds / kMinute), static_cast<int>(seconds % kMinute));
  if (seconds < kDay) return FormatTwoUnits(buffer, size, kHoursMinutesText, seconds, kHour, kMinute, 60);
  if (seconds < kWeek) return FormatTwoUnits(buffer, size, kDaysHoursText, seconds, kDay, kHour, 24);
  if (seconds < kYear) return FormatTwoUnits(buffer, size, kWeeksDaysText, seconds, kWeek, kDay, 7);
  if (seconds < 4 * kYear) return FormatTwoUnits(buffer, size, kYearsWeeksText, seconds, kYear, kWeek, 52);
  return FormatToBuffer(buffer, size, "");
}

}  // namespace zuza
