#include "platform/local_time.h"

#include <cstdio>
#include <ctime>

#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

bool ToLocal(int64_t time, tm* out) {
  const time_t t = static_cast<time_t>(time);
  return localtime_r(&t, out) != nullptr;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil), so differences are exact across leap years.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

int64_t LocalDayNumber(const tm& local) {
  return DaysFromCivil(static_cast<int64_t>(local.tm_year) + 1900, static_cast<unsigned>(local.tm_mon) + 1,
                       static_cast<unsigned>(local.tm_mday));
}

}  // namespace

std::optional<int> GetLocalSecondsOfDay() {
  tm local;
  if (!ToLocal(GetWallClockSeconds(), &local)) return std::nullopt;
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

std::optional<bool> IsDifferentLocalDay(int64_t a, int64_t b) {
  tm local_a, local_b;
  if (!ToLocal(a, &local_a) || !ToLocal(b, &local_b)) return std::nullopt;
  return local_a.tm_year != local_b.tm_year || local_a.tm_yday != local_b.tm_yday;
}

std::optional<int64_t> LocalDaysBetween(int64_t a, int64_t b) {
  tm local_a, local_b;
  if (!ToLocal(a, &local_a) || !ToLocal(b, &local_b)) return std::nullopt;
  return LocalDayNumber(local_a) - LocalDayNumber(local_b);
}

size_t FormatLocalDateTime(char* buffer, size_t size, int64_t time) {
  if (size == 0) return 0;
  buffer[0] = '\0';
  tm local;
  if (!ToLocal(time, &local)) return 0;
  int n = snprintf(buffer, size, "%04u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(local.tm_year + 1900),
                   static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                   static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                   static_cast<unsigned>(local.tm_sec));
  if (n < 0) return 0;
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

}  // namespace zuza
