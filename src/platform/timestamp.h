#pragma once
// The daemon's wall-clock instant and its text forms: the local time that
// begins log lines, the UTC forms of storage request headers and signatures,
// the UTC form with milliseconds of transfer-job event logs, and the parser of
// the two forms in which storage services return times.
//
// A plain value; every operation is reentrant and keeps no state, so any
// thread may call them. Results are owned strings. A failed clock read is
// told by clock_error, a failed parse by an empty result: every second,
// the epoch included, is a time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuza {

struct Timestamp {
  // The UTC texts FormatUtc writes, the fraction dropped.
  enum class UtcForm {
    kHttpDate,    // "Thu, 04 Mar 2021 05:06:07 GMT" (names from the process's time locale)
    kIsoTicks,    // "2021-03-04T05:06:07.0000000Z" (seven digits of 100 ns, all 0)
    kDate,        // "20210304"
    kCompactIso,  // "20210304T050607Z"
  };
  // The texts Parse reads.
  enum class ParseForm {
    // An HTTP date line ("Thu, 04 Mar 2021 05:06:07 GMT"; the zone name is
    // read and ignored, the time is always UTC).
    kHttpDate,
    // ISO 8601 in UTC, "2021-03-04T05:06:07Z" with an optional fraction of up
    // to nine digits.
    kIso,
  };
  // What Parse does with a fraction of a second.
  enum class Rounding { kDown, kUp };

  int64_t seconds = 0;   // since 1970-01-01 00:00:00 UTC
  int64_t fraction = 0;  // microseconds within the second, 0 to 999999
  int clock_error = 0;   // the errno of a failed clock read; 0 for a time

  // gettimeofday; on failure the errno in clock_error.
  static Timestamp Now();
  static Timestamp FromSeconds(int64_t seconds);

  int64_t GetSeconds() const { return seconds; }

  // "YYYYMMDD hh:mm:ss.mmm" in local time; "timestamp error %d %s" for a
  // failed clock read, "date error %d %s" when local time cannot be computed.
  std::string FormatLocal() const;

  // Empty for a failed clock read or a time with no calendar date. A value
  // that is no UtcForm is fatal.
  std::string FormatUtc(UtcForm form) const;
  // FormatUtc with the C locale's English day and month names whatever the
  // process's time locale, as the storage services' signed dates must be.
  std::string FormatUtcEnglish(UtcForm form) const;

  // "2021-03-04T05:06:07.042" in UTC, no zone suffix; empty for a failed
  // clock read or a time with no calendar date.
  std::string FormatUtcMillis() const;

  // The whole second below or above a fraction, with fraction 0; none when
  // the text does not parse. Values that are no ParseForm or Rounding are
  // fatal.
  static std::optional<Timestamp> Parse(std::string_view text, ParseForm form, Rounding rounding);
};

}  // namespace zuza
