#pragma once
// TRANSPORT: the kind of transport under a connection stack, which the stack
// reports and by which new stacks choose their layers. A pipe that does not
// know its transport reports UNKNOWN. Plain values: any thread.

#include <cstdint>

namespace zuza {

enum class TRANSPORT : int32_t {
  RELAY = 0,
  TCP = 1,
  uTP = 2,
  uTP2 = 3,
  uTP3 = 4,
  INPROC = 5,
  UNKNOWN = 6,
};

// "RELAY", "TCP", "uTP", "uTP2", "uTP3", "INPROC", "UNKNOWN".
const char* GetTransportName(TRANSPORT transport);

}  // namespace zuza
