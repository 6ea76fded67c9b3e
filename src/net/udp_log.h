#pragma once
// The debug log category of the UDP sockets and transports.

#include <cstdint>

namespace zuza {

inline constexpr uint32_t kLogUdp = 0x1;

}  // namespace zuza
