#pragma once
// The daemon's wall-clock instant and its text forms: the local time that
// begins log lines, the UTC forms of storage request headers and signatures,
// the UTC form with milliseconds of transfer-job event logs, and the parser of
// the two forms in which storage services return times.
//
// A plain value; every operation is reentrant and keeps no state, so any
// thread may call them. Results are owned strings.
//
// Two values are markers: seconds 0 is a failed clock read (fraction then
// holds the error number), so the epoch itself never formats as a time;
// seconds -1 is a failed parse.

#include <cstdint>
#include <string>
#include <string_view>

struct Timestamp {
  int64_t seconds = 0;   // since 1970-01-01 00:00:00 UTC
  int64_t fraction = 0;  // microseconds within the second, 0 to 999999

  // gettimeofday; on failure seconds 0 and errno in fraction.
  static Timestamp Now();
  static Timestamp FromSeconds(int64_t seconds);

  int64_t GetSeconds() const { return seconds; }

  // "YYYYMMDD hh:mm:ss.mmm" in local time; "timestamp error %d %s" for a
  // failed clock read, "date error %d %s" when local time cannot be computed.
  std::string FormatLocal() const;

  // UTC by kind, the fraction dropped:
  //   0 "Thu, 04 Mar 2021 05:06:07 GMT" (names from the process's time locale)
  //   1 "2021-03-04T05:06:07.0000000Z"
  //   2 "20210304"
  //   3 "20210304T050607Z"
  // Empty for a time with no calendar date. Any other kind is fatal.
  std::string FormatUtc(int kind) const;

  // "2021-03-04T05:06:07.042" in UTC, no zone suffix; empty for seconds 0 or
  // a time with no calendar date.
  std::string FormatUtcMillis() const;

  // form 0: an HTTP date line ("Thu, 04 Mar 2021 05:06:07 GMT"; the zone name
  // is read and ignored, the time is always UTC). form 1: ISO 8601 in UTC,
  // "2021-03-04T05:06:07Z" with an optional fraction of up to nine digits.
  // rounding 0 takes the whole second below, 1 the one above. The result has
  // fraction 0, and seconds -1 when the text does not parse. Any other form or
  // rounding is fatal.
  static Timestamp Parse(std::string_view text, int form, int rounding);
};
