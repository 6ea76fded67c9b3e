#pragma once
// Sizes of files, caches and limits in the tests are easiest read in binary
// units.

#include <cstdint>

namespace zuza {

inline constexpr uint64_t kMiB = uint64_t{1} << 20;
inline constexpr uint64_t kGiB = uint64_t{1} << 30;

}  // namespace zuza
