#pragma once
// Doubles computed from peers' figures, and from rates or back-offs that
// grow without bound, become integers through SaturatingCast: NaN is 0, and
// values outside T's range are its nearest end. The fractional part is
// dropped.

#include <cmath>
#include <concepts>
#include <limits>

namespace zuza {

namespace Utp3 {

template <std::integral T>
T SaturatingCast(double value) {
  constexpr T kLowest = std::numeric_limits<T>::min();
  constexpr T kHighest = std::numeric_limits<T>::max();
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(kLowest)) return kLowest;
  // The highest value of a 64-bit type rounds up to a power of two as a
  // double, which no 64-bit value reaches.
  if (value >= static_cast<double>(kHighest)) return kHighest;
  return static_cast<T>(value);
}

}  // namespace Utp3

}  // namespace zuza
