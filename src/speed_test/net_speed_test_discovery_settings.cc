#include "speed_test/net_speed_test_discovery_settings.h"

#include <cstdint>
#include <utility>

#include "discovery/peers_policy.h"
#include "discovery/tunnel_connection.h"

namespace zuza {

namespace {

// The transport option that takes a connection out of the rate limits.
constexpr int32_t kOptionNoRateLimit = 0;

}  // namespace

NetSpeedTestDiscoverySettings::NetSpeedTestDiscoverySettings(std::shared_ptr<TransferSettings> settings,
                                                             SettingsView main_settings)
    : DiscoverySettings(std::move(settings), std::make_shared<PeersPolicy>(), main_settings) {}

bool NetSpeedTestDiscoverySettings::IsTransportAllowed(TRANSPORT transport, const SockAddr& /*remote*/) const {
  return transport == TRANSPORT::uTP3;
}

void NetSpeedTestDiscoverySettings::ConfigureConnection(const std::shared_ptr<TunnelConnection>& tunnel) {
  tunnel->SetOpt(kOptionNoRateLimit, 1);
}

}  // namespace zuza
