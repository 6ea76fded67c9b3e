// The speed test's discovery settings: uTP3 alone whatever the store says,
// every peer admitted, each tunnel out of the rate limits.

#include "speed_test/net_speed_test_discovery_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/sockaddr.h"
#include "identity/peer_id.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "speed_test/speed_test_pair.h"

namespace zuza {

namespace {

TEST_F(SpeedTestPair, OnlyUtp3IsAllowedWhateverTheStoreSays) {
  for (const char* protocols : {"", "tcp", "relay,utp2"}) {
    SCOPED_TRACE(protocols);
    context_->settings()->SetByIndex<std::string>(kTunnelProtocols, protocols);
    context_->settings()->SetByIndex<bool>(kNetEnableUtp3, false);
    const NetSpeedTestDiscoverySettings settings(context_->settings(), context_->main_settings());
    const SockAddr local = SockAddr::Parse("192.168.1.2:4000");
    const SockAddr remote = SockAddr::Parse("203.0.113.9:4000");
    for (const TRANSPORT transport : {TRANSPORT::RELAY, TRANSPORT::TCP, TRANSPORT::uTP, TRANSPORT::uTP2,
                                      TRANSPORT::uTP3, TRANSPORT::INPROC, TRANSPORT::UNKNOWN}) {
      SCOPED_TRACE(GetTransportName(transport));
      EXPECT_EQ(settings.IsTransportAllowed(transport, local), transport == TRANSPORT::uTP3);
      EXPECT_EQ(settings.IsTransportAllowed(transport, remote), transport == TRANSPORT::uTP3);
    }
    EXPECT_FALSE(settings.IsPeerRefused(peer_a_)) << "an empty policy admits everyone";
    EXPECT_FALSE(settings.IsPeerRefused(PeerID::FromString("3000000000000000000000000000000000000003")));
  }
}

TEST_F(SpeedTestPair, EachTunnelIsTakenOutOfTheRateLimits) {
  NetSpeedTestDiscoverySettings settings(context_->settings(), context_->main_settings());
  ASSERT_TRUE(a_.link->options.empty());
  settings.ConfigureConnection(std::shared_ptr<TunnelConnection>(a_.tunnel.get(), [](TunnelConnection*) {}));
  EXPECT_EQ(a_.link->options, (std::vector<std::pair<int32_t, int64_t>>{{0, 1}}));
}

}  // namespace

}  // namespace zuza
