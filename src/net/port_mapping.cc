#include "net/port_mapping.h"

#include <utility>

namespace zuza {

PortMapping& PortMapping::Instance() {
  // Process-wide and never freed: the network thread may still refresh the
  // mappings while the process's statics are destroyed.
  static auto* instance = new PortMapping();
  return *instance;
}

void PortMapping::StartUpnp(uint32_t /*local_ipv4*/, uint16_t /*port*/, bool /*tcp_only*/) {
  // The UPnP gateway search and mapping requests start here once the UPnP
  // mapper exists.
}

void PortMapping::StartNatPmp(uint32_t /*local_ipv4*/, uint16_t /*port*/) {
  // The NAT-PMP request goes to the gateway here once the NAT-PMP mapper
  // exists.
}

void PortMapping::RemoveUpnpMappings(std::function<void()> done) {
  // No gateway is known, so no removal request can be pending.
  if (done) std::move(done)();
}

}  // namespace zuza
