#pragma once
// TRANSPORT: the kind of transport under a connection stack, which the stack
// reports and by which new stacks choose their layers. A pipe that does not
// know its transport reports UNKNOWN. Plain values: any thread.

#include <cstdint>
#include <optional>
#include <string_view>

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
// The transport of one of the names above, exact and case-sensitive; none for
// any other text, "UNKNOWN" included, since no transport bears that name.
std::optional<TRANSPORT> ParseTransportName(std::string_view name);

}  // namespace zuza
