#include "net/port_mapping.h"

namespace zuza {

uint16_t GetMappedPort(MappedProtocol) {
  // Port mapping (NAT-PMP, then UPnP) fills this in later; until then no
  // port is mapped.
  return 0;
}

}  // namespace zuza
