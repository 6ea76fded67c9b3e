#pragma once
// The clocks and timers under test count microseconds; tests think in
// milliseconds and scale by this.

#include <cstdint>

namespace zuza {

inline constexpr uint64_t kMs = 1000;

}  // namespace zuza
