#pragma once
// StateVersion: the program version a state file was written by, as the
// upgrade routines read and compare it. Its parts, parse and text are
// Version's; its order is not: the parts compare as signed numbers, so a part
// read from "-1" sorts below 0 here, where Version ranks it above every
// non-negative part.

#include <compare>
#include <string>
#include <string_view>
#include <tuple>

#include "base/version.h"

namespace zuza {

struct StateVersion : Version {
  // Reads as many leading parts as the text has; the rest stay 0.
  static StateVersion Parse(std::string_view text);
  // "%d.%d.%d": the build is left out.
  std::string ShortText() const { return ToString(3); }

  friend std::strong_ordering operator<=>(const StateVersion& a, const StateVersion& b) {
    return std::tie(a.major, a.minor, a.patch, a.build) <=> std::tie(b.major, b.minor, b.patch, b.build);
  }
  friend bool operator==(const StateVersion& a, const StateVersion& b) { return a.Equals(b); }
};

// This program's version for the upgrade routines: 3.1.2, build 0.
inline constexpr StateVersion kCurrentStateVersion{3, 1, 2, 0};

}  // namespace zuza
