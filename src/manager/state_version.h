#pragma once
// StateVersion: the program version a state file was written by, as the
// upgrade routines read and compare it: major, minor, patch and build, read
// from "%d.%d.%d.%d" with missing parts 0, compared part by part.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace zuza {

struct StateVersion {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t patch = 0;
  int32_t build = 0;

  // Reads as many leading parts as the text has; the rest stay 0.
  static StateVersion Parse(std::string_view text);
  // "%d.%d.%d": the build is left out.
  std::string ShortText() const;

  friend auto operator<=>(const StateVersion&, const StateVersion&) = default;
};

// This program's version for the upgrade routines: 3.1.2, build 0.
inline constexpr StateVersion kCurrentStateVersion{3, 1, 2, 0};

}  // namespace zuza
