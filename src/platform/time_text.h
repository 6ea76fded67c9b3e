#pragma once
// Time values as text and whole days and hours: the log line's time prefix,
// short durations in the user's language, the local offset from UTC. Any
// thread may call these; none keeps state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zuza {

// Truncating toward zero, as the stored day and hour buckets are keyed.
int64_t FloorToDay(int64_t seconds);
int64_t FloorToHour(int64_t seconds);

// Seconds by which local time is ahead of UTC now (daylight saving as the C
// library decides it).
int64_t GetUtcOffsetSeconds();

// "[hh:mm:ss]  text" with the local time of `time`.
std::string LogTimePrefix(int64_t time, std::string_view text);

// Writes a two-unit duration such as "59m 30s" or "2d 3h" in the current
// language into buffer (size bytes, NUL-terminated) and returns its length.
// The smaller unit is rounded to the nearest; a year is 52 weeks. Durations of
// four such years and more give the empty text.
size_t FormatDuration(char* buffer, size_t size, uint64_t seconds);

}  // namespace zuza
