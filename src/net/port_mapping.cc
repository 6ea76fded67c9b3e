#include "net/port_mapping.h"

#include <utility>

#include "net/nat_pmp.h"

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

void PortMapping::StartNatPmp(uint32_t local_ipv4, uint16_t port) { NatPmpStart(local_ipv4, port); }

bool PortMapping::IsNatPmpBusy() const { return NatPmpIsFailureReportPending(); }

void PortMapping::NatPmpTick() { zuza::NatPmpTick(); }

uint16_t PortMapping::GetNatPmpPort(bool tcp) const { return NatPmpGetMappedPort(tcp); }

void PortMapping::RemoveUpnpMappings(std::function<void()> done) {
  // No gateway is known, so no removal request can be pending.
  if (done) std::move(done)();
}

}  // namespace zuza
