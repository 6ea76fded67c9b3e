#include "base/transport.h"

#include <cstdint>

namespace zuza {

const char* GetTransportName(TRANSPORT transport) {
  switch (transport) {
    case TRANSPORT::RELAY:
      return "RELAY";
    case TRANSPORT::TCP:
      return "TCP";
    case TRANSPORT::uTP:
      return "uTP";
    case TRANSPORT::uTP2:
      return "uTP2";
    case TRANSPORT::uTP3:
      return "uTP3";
    case TRANSPORT::INPROC:
      return "INPROC";
    case TRANSPORT::UNKNOWN:
      break;
  }
  return "UNKNOWN";
}

std::optional<TRANSPORT> ParseTransportName(std::string_view name) {
  for (int32_t value = 0; value < static_cast<int32_t>(TRANSPORT::UNKNOWN); ++value) {
    const auto transport = static_cast<TRANSPORT>(value);
    if (name == GetTransportName(transport)) return transport;
  }
  return std::nullopt;
}

}  // namespace zuza
