// One address of a discovered device: its class and transports, when a
// transport and the whole address count as exhausted; the connection
// preference that rates tunnels and attempts alike; the interface priority.

#include "discovery/peer_addr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/strfmt.h"
#include "core/run_context.h"
#include "discovery/discovery_settings.h"
#include "discovery/interface_priority.h"
#include "discovery/tunnel_connection.h"
#include "settings/settings_view.h"
#include "support/global_settings_defaults.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {
namespace peer_addr_test {

SockAddr InProcess() {
  SockAddr address;
  address.family = SockAddr::kFamilyInProcess;
  for (int i = 0; i < 16; ++i) address.address[i] = static_cast<uint8_t>(0x40 + i);
  address.port = 8888;
  return address;
}

std::vector<TRANSPORT> TransportsOf(const PeerAddr& address) {
  std::vector<TRANSPORT> transports;
  for (const auto& [transport, state] : address.transports()) transports.push_back(transport);
  return transports;
}

class PeerAddrTest : public ::testing::Test {
 protected:
  PeerAddrTest() {
    ResetGlobalSettingsToDefaults();
    folder_ =
        std::make_shared<TransferSettings>(MakeDefaultRunContext(SettingsView(g_main_settings)).settings());
    settings_ = std::make_unique<DiscoverySettings>(folder_, nullptr, SettingsView(g_main_settings));
  }

  std::shared_ptr<TransferSettings> folder_;
  std::unique_ptr<DiscoverySettings> settings_;
};

TEST_F(PeerAddrTest, TheClassFollowsTheAddressAndChoosesTheTransports) {
  using C = PeerAddr::Class;
  const std::vector<TRANSPORT> direct = {TRANSPORT::TCP, TRANSPORT::uTP, TRANSPORT::uTP2, TRANSPORT::uTP3};
  struct Case {
    SockAddr address;
    C expected;
    std::vector<TRANSPORT> transports;
  };
  const std::vector<Case> cases = {
      {SockAddr::Parse("192.168.1.5:3000"), C::kLocalNetwork, direct},
      {SockAddr::Parse("10.1.2.3:3000"), C::kLocalNetwork, direct},
      {SockAddr::Parse("[fe80::1]:3000"), C::kLocalNetwork, direct},
      {SockAddr::Parse("203.0.113.7:3000"), C::kInternet, direct},
      {SockAddr::Parse("[2001:db8::7]:3000"), C::kInternet, direct},
      {SockAddr::Parse("0.0.0.0:3000"), C::kUnusable, {}},
      {SockAddr::Parse("[::]:3000"), C::kUnusable, {}},
      {InProcess(), C::kInProcess, {TRANSPORT::INPROC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatString("%A", &c.address));
    PeerAddr address(settings_.get());
    address.SetAddress(c.address);
    EXPECT_EQ(address.address_class(), c.expected);
    EXPECT_EQ(TransportsOf(address), c.transports);
  }
  PeerAddr relay(settings_.get());
  relay.SetAddress(SockAddr::Parse("203.0.113.9:3000"), C::kRelay);
  EXPECT_EQ(TransportsOf(relay), std::vector<TRANSPORT>{TRANSPORT::RELAY});
}

TEST_F(PeerAddrTest, SettingTheSameAddressKeepsTheAttemptsAndANewOneStartsAfresh) {
  PeerAddr address(settings_.get());
  address.SetAddress(SockAddr::Parse("203.0.113.7:3000"));
  address.State(TRANSPORT::TCP).attempts = 3;
  address.SetAddress(SockAddr::Parse("203.0.113.7:3000"));
  EXPECT_EQ(address.State(TRANSPORT::TCP).attempts, 3u);
  address.SetAddress(SockAddr::Parse("203.0.113.7:3000"), PeerAddr::Class::kRelay);
  EXPECT_EQ(TransportsOf(address), std::vector<TRANSPORT>{TRANSPORT::RELAY});
  address.SetAddress(SockAddr::Parse("203.0.113.8:3000"));
  EXPECT_EQ(address.State(TRANSPORT::TCP).attempts, 0u);
}

TEST_F(PeerAddrTest, AnAddressExpiresWhenEveryTransportOfItsClassIsUsedUpOrRefused) {
  // Only TCP and uTP may be used: uTP2 and uTP3 are exhausted from the start.
  folder_->SetByIndex<std::string>(kTunnelProtocols, "tcp;utp");
  PeerAddr address(settings_.get());
  address.SetAddress(SockAddr::Parse("203.0.113.7:3000"));
  EXPECT_TRUE(address.IsTransportExhausted(TRANSPORT::uTP3));
  EXPECT_TRUE(address.IsTransportExhausted(TRANSPORT::uTP2));
  EXPECT_FALSE(address.IsExpired());

  address.State(TRANSPORT::TCP).attempts = TransportState::kMaxAttempts;
  address.State(TRANSPORT::uTP).attempts = TransportState::kMaxAttempts - 1;
  EXPECT_TRUE(address.IsTransportExhausted(TRANSPORT::TCP));
  EXPECT_FALSE(address.IsExpired());
  address.State(TRANSPORT::uTP).attempts = TransportState::kMaxAttempts;
  EXPECT_TRUE(address.IsExpired());

  address.ResetAttempts();
  EXPECT_FALSE(address.IsExpired());

  // In-process and relay addresses live by their one transport.
  PeerAddr in_process(settings_.get());
  in_process.SetAddress(InProcess());
  EXPECT_TRUE(in_process.IsExpired()) << "inproc is not in the folder's list";
  folder_->SetByIndex<std::string>(kTunnelProtocols, "inproc;relay");
  EXPECT_FALSE(in_process.IsExpired());
  PeerAddr relay(settings_.get());
  relay.SetAddress(SockAddr::Parse("203.0.113.9:3000"), PeerAddr::Class::kRelay);
  EXPECT_FALSE(relay.IsExpired());
  relay.State(TRANSPORT::RELAY).attempts = TransportState::kMaxAttempts;
  EXPECT_TRUE(relay.IsExpired());
}

TEST(ConnectionPreferenceTest, TransportsRankByLocalityAndThePreferenceForUtp2) {
  struct Case {
    TRANSPORT transport;
    int local;
    int local_utp2_preferred;
    int remote;
  };
  const std::vector<Case> cases = {
      {TRANSPORT::RELAY, 1, 1, 1}, {TRANSPORT::TCP, 8, 8, 2},     {TRANSPORT::uTP, 7, 7, 3},
      {TRANSPORT::uTP2, 6, 9, 4},  {TRANSPORT::uTP3, 10, 10, 5},  {TRANSPORT::INPROC, 11, 11, 11},
      {TRANSPORT::UNKNOWN, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(GetTransportName(c.transport));
    EXPECT_EQ(TunnelConnection::ConnectionTypeFor(c.transport, true, false), c.local);
    EXPECT_EQ(TunnelConnection::ConnectionTypeFor(c.transport, true, true), c.local_utp2_preferred);
    EXPECT_EQ(TunnelConnection::ConnectionTypeFor(c.transport, false, false), c.remote);
  }
  EXPECT_TRUE(TunnelConnection::IsLocalPeerAddress(InProcess()));
  EXPECT_TRUE(TunnelConnection::IsLocalPeerAddress(SockAddr::Parse("192.168.1.5:1")));
  EXPECT_FALSE(TunnelConnection::IsLocalPeerAddress(SockAddr::Parse("203.0.113.7:1")));
  EXPECT_FALSE(TunnelConnection::IsLocalPeerAddress(SockAddr::Parse("0.0.0.0:0")));
}

TEST(InterfacePriorityTest, RelayWirelessAndEverythingElse) {
  NetworkInterfaceList interfaces;
  interfaces["eth0"].addresses.insert(SockAddr::Parse("192.168.1.2"));
  interfaces["eth0"].type = 0;
  interfaces["wlan0"].addresses.insert(SockAddr::Parse("192.168.7.2"));
  interfaces["wlan0"].addresses.insert(SockAddr::Parse("[fe80::2]"));
  interfaces["wlan0"].type = 1;
  struct Case {
    TRANSPORT transport;
    const char* local;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {TRANSPORT::RELAY, "192.168.7.2:5000", 10000},
      {TRANSPORT::TCP, "192.168.7.2:5000", 1000},  // the port is ignored
      {TRANSPORT::uTP3, "[fe80::2]:1", 1000},
      {TRANSPORT::TCP, "192.168.1.2:5000", 100},
      {TRANSPORT::TCP, "10.0.0.1:5000", 100},  // no interface holds it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    EXPECT_EQ(GetInterfacePriority(c.transport, SockAddr::Parse(c.local), interfaces), c.expected);
  }
}

}  // namespace peer_addr_test
}  // namespace zuza
