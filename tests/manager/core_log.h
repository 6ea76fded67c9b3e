#pragma once
// The debug category the manager and the core log under; tests open it to
// see those lines.

#include <cstdint>

namespace zuza {

inline constexpr uint32_t kLogCore = 0x8000;

}  // namespace zuza
