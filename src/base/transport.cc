#include "base/transport.h"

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

}  // namespace zuza
