#include "port_mapping/port_mapping.h"

#include <utility>

#include "base/no_destructor.h"
#include "netconfig/network_lock.h"
#include "port_mapping/nat_pmp.h"
#include "port_mapping/upnp.h"
#include "settings/settings_view.h"

namespace zuza {

PortMapping& PortMapping::Instance() {
  // Process-wide and never freed: the network thread may still refresh the
  // mappings while the process's statics are destroyed.
  static NoDestructor<PortMapping> instance;
  return *instance;
}

void PortMapping::SetSettings(MainSettings& settings) {
  NetworkLockGuard lock;
  SetUpnpSettings(&settings);
  SetNatPmpSettings(SettingsView(settings));
}

void PortMapping::StartUpnp(uint32_t local_ipv4, uint16_t port, bool tcp_only) {
  UpnpStart(local_ipv4, port, tcp_only);
}

void PortMapping::StartNatPmp(uint32_t local_ipv4, uint16_t port) { NatPmpStart(local_ipv4, port); }

bool PortMapping::IsUpnpBusy() const { return UpnpIsActive(); }

bool PortMapping::IsNatPmpBusy() const { return NatPmpIsFailureReportPending(); }

void PortMapping::UpnpTick() { zuza::UpnpTick(); }

void PortMapping::NatPmpTick() { zuza::NatPmpTick(); }

uint16_t PortMapping::GetUpnpPort(bool tcp) const { return UpnpGetMappedPort(tcp); }

uint16_t PortMapping::GetNatPmpPort(bool tcp) const { return NatPmpGetMappedPort(tcp); }

void PortMapping::RemoveUpnpMappings(std::function<void()> done) { UpnpShutdown(std::move(done)); }

}  // namespace zuza
