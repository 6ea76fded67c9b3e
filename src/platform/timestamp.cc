#include "platform/timestamp.h"

#include <date/date.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <locale>
#include <sstream>

#include "base/log.h"
#include "base/strfmt.h"

namespace zuza {

namespace {

// Indexed by UtcForm.
constexpr const char* kUtcPatterns[] = {
    "%a, %d %b %Y %H:%M:%S GMT",
    "%Y-%m-%dT%H:%M:%S.0000000Z",
    "%Y%m%d",
    "%Y%m%dT%H%M%SZ",
};

// Indexed by ParseForm.
constexpr const char* kParsePatterns[] = {
    "%a, %d %b %Y %T %Z",
    "%FT%TZ",
};

// The pattern of an enumerator; a value outside the table is fatal.
template <typename Form, size_t N>
const char* PatternOf(const char* const (&patterns)[N], Form form) {
  const auto index = static_cast<size_t>(form);
  if (index >= N) FatalAssert(__FILE__, __LINE__);
  return patterns[index];
}

std::string TimestampErrorText(const char* format, int error) {
  char buffer[256];
  return FormatString(format, error, strerror_r(error, buffer, sizeof buffer));
}

// The date library turns the seconds field into nanoseconds without a range
// check; ten digits or more overflow that count. No field of either form is
// that long, so such a text is refused before it reaches the library.
bool HasOverlongNumber(std::string_view text) {
  size_t run = 0;
  for (char c : text) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run >= 10) return true;
  }
  return false;
}

bool ToUtc(int64_t seconds, tm* out) {
  const time_t t = static_cast<time_t>(seconds);
  return gmtime_r(&t, out) != nullptr;
}

// With names from the locale when one is given, else from the process's.
std::string FormatUtcIn(const Timestamp& time, Timestamp::UtcForm form, locale_t names) {
  const char* pattern = PatternOf(kUtcPatterns, form);
  tm utc;
  if (time.clock_error != 0 || !ToUtc(time.seconds, &utc)) return std::string();
  char buffer[256];
  // strftime leaves the buffer undefined when it answers 0.
  const size_t length = names ? strftime_l(buffer, sizeof buffer, pattern, &utc, names)
                              : strftime(buffer, sizeof buffer, pattern, &utc);
  return std::string(buffer, length);
}

// Made once and kept for the process's life: the C locale never fails to load.
locale_t ClassicNames() {
  static const locale_t names = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return names;
}

}  // namespace

Timestamp Timestamp::Now() {
  timeval now;
  if (gettimeofday(&now, nullptr) != 0) return Timestamp{0, 0, errno};
  return Timestamp{now.tv_sec, now.tv_usec};
}

Timestamp Timestamp::FromSeconds(int64_t seconds) { return Timestamp{seconds, 0}; }

std::string Timestamp::FormatLocal() const {
  if (clock_error != 0) return TimestampErrorText("timestamp error %d %s", clock_error);
  const time_t t = static_cast<time_t>(seconds);
  tm local;
  errno = 0;
  if (!localtime_r(&t, &local)) return TimestampErrorText("date error %d %s", errno);
  return FormatString("%4d%02d%02d %02d:%02d:%02d.%.3d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                      static_cast<int>(fraction / 1000));
}

std::string Timestamp::FormatUtc(UtcForm form) const { return FormatUtcIn(*this, form, nullptr); }

std::string Timestamp::FormatUtcEnglish(UtcForm form) const { return FormatUtcIn(*this, form, ClassicNames()); }

std::string Timestamp::FormatUtcMillis() const {
  tm utc;
  if (clock_error != 0 || !ToUtc(seconds, &utc)) return std::string();
  return FormatString("%4d-%02d-%02dT%02d:%02d:%02d.%.3d", utc.tm_year + 1900, utc.tm_mon + 1,
                      utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                      static_cast<int>(fraction / 1000));
}

std::optional<Timestamp> Timestamp::Parse(std::string_view text, ParseForm form, Rounding rounding) {
  const char* pattern = PatternOf(kParsePatterns, form);
  if (rounding != Rounding::kDown && rounding != Rounding::kUp) FatalAssert(__FILE__, __LINE__);
  if (text.empty() || HasOverlongNumber(text)) return std::nullopt;

  std::istringstream in{std::string(text)};
  // Storage services send English names whatever the process locale is.
  in.imbue(std::locale::classic());
  // The fields are read rather than a nanosecond time point: a nanosecond
  // count overflows for years past 2262, which a peer's text may well name.
  date::fields<std::chrono::nanoseconds> fields;
  fields.has_tod = true;
  std::string zone;  // read and ignored: the time is always UTC
  date::from_stream(in, pattern, fields, &zone);
  if (in.fail() || in.bad() || !fields.ymd.ok() || !fields.tod.in_conventional_range()) return std::nullopt;

  const int64_t days = date::sys_days(fields.ymd).time_since_epoch().count();
  const int64_t whole = days * 86400 +
                        std::chrono::duration_cast<std::chrono::seconds>(fields.tod.hours() +
                                                                         fields.tod.minutes())
                            .count() +
                        fields.tod.seconds().count();
  // The sub-second part is never negative, so rounding down keeps the whole
  // seconds (also before 1970) and rounding up adds one when it is non-zero.
  const bool partial = fields.tod.subseconds().count() != 0;
  return Timestamp::FromSeconds(whole + (rounding == Rounding::kUp && partial ? 1 : 0));
}

}  // namespace zuza
