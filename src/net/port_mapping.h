#pragma once
// The ports this device's gateway maps to it, as announced to trackers.
// Any thread.

#include <cstdint>

namespace zuza {

enum class MappedProtocol : int32_t { kUdp = 0, kTcp = 1 };

// The external port mapped on the gateway for the protocol; 0 when none.
uint16_t GetMappedPort(MappedProtocol protocol);

}  // namespace zuza
