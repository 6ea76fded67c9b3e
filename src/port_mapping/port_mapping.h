#pragma once
// PortMapping: the process's UPnP and NAT-PMP mappers of the peer listening
// port on the gateway, and the external ports they obtained.
//
// UPnP is port_mapping/upnp.h, NAT-PMP port_mapping/nat_pmp.h.
//
// Threads: the network thread, or any thread holding the network lock.

#include <cstdint>
#include <functional>

namespace zuza {

struct MainSettings;

class PortMapping {
 public:
  static PortMapping& Instance();

  // The record both mappers read their settings from and UPnP reports its
  // results to; handed in by the manager at its start, and outliving the
  // process's mappers. Takes the network lock.
  void SetSettings(MainSettings& settings);

  // A UPnP run mapping the port for the local IPv4 address (host order).
  void StartUpnp(uint32_t local_ipv4, uint16_t port, bool tcp_only);
  // A NAT-PMP run; port 0 asks the gateway to delete the mapping.
  void StartNatPmp(uint32_t local_ipv4, uint16_t port);
  // A UPnP pass is wanted or running.
  bool IsUpnpBusy() const;
  // A NAT-PMP start has not yet reported its failure to map.
  bool IsNatPmpBusy() const;
  // One step of each mapper.
  void UpnpTick();
  void NatPmpTick();

  // The external ports mapped for the protocol; 0 when none.
  uint16_t GetUpnpPort(bool tcp) const;
  uint16_t GetNatPmpPort(bool tcp) const;

  // Forgets the UPnP ports, asks every known gateway to delete the mappings
  // and calls done once the last request has ended: at once when there is
  // none. done runs on the calling thread or the network thread, after the
  // UPnP sockets closed.
  void RemoveUpnpMappings(std::function<void()> done);
};

}  // namespace zuza
