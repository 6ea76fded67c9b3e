#pragma once
// Calendar views of wall-clock times (seconds since 1970) in the local time
// zone. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zuza {

// Errors as util_posix.h says: none when a time has no local calendar date.

// Seconds since local midnight of the current wall-clock time.
std::optional<int> GetLocalSecondsOfDay();

// Whether a and b fall on different local calendar dates.
std::optional<bool> IsDifferentLocalDay(int64_t a, int64_t b);

// Calendar days from the local date of b to that of a (negative when a is
// earlier).
std::optional<int64_t> LocalDaysBetween(int64_t a, int64_t b);

// Writes the local time as "YYYY-MM-DD hh:mm:ss"; returns the characters
// written (the text is cut to fit and always ends with a NUL).
size_t FormatLocalDateTime(char* buffer, size_t size, int64_t time);

}  // namespace zuza
