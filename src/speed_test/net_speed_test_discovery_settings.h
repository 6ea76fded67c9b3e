#pragma once
// NetSpeedTestDiscoverySettings: the discovery settings of a network speed
// test. Every peer is admitted (an empty peers policy), only uTP3 tunnels
// are used whatever the store's "tunnel_protocols" says, and each new tunnel
// is exempt from the configured bandwidth limits, so the test measures the
// path and not the limits.
//
// Threads: the core message thread only, as its base.
// Ownership: the speed test owns it and keeps it longer than the discovery
// that points to it.

#include <memory>

#include "discovery/discovery_settings.h"

namespace zuza {

class NetSpeedTestDiscoverySettings final : public DiscoverySettings {
 public:
  // settings must not be empty.
  NetSpeedTestDiscoverySettings(std::shared_ptr<TransferSettings> settings, SettingsView main_settings);

  // True for uTP3 only, whatever the address.
  bool IsTransportAllowed(TRANSPORT transport, const SockAddr& remote) const override;
  // Exempts the tunnel's connection from the bandwidth limits.
  void ConfigureConnection(const std::shared_ptr<TunnelConnection>& tunnel) override;
};

}  // namespace zuza
