#pragma once
// The wall-clock time tests set when what they check is stamped with the
// time: they expect this reading back.

#include <cstdint>

namespace zuza {

inline constexpr int64_t kNow = 1700000000;

}  // namespace zuza
