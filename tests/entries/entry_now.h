#pragma once
// The wall-clock time the entry tests set: entries stamp what they do with
// it, and the tests expect it back.

#include <cstdint>

namespace zuza {

inline constexpr int64_t kNow = 1700000000;

}  // namespace zuza
