// A folder transfer's discovery: made once per folder while it runs,
// dropped with its connections, and the owner of the discovery's events.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "base/strfmt.h"
#include "core/core_listeners.h"
#include "discovery/discovery_peer.h"
#include "discovery/drained_resolver.h"
#include "discovery/known_hosts.h"
#include "discovery/vavo_discovery.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "share_registry/share_registry.h"
#include "transfer/test_transfer.h"
#include "transfer/transfer_fixture.h"

namespace zuza {
namespace transfer_discovery_test {

constexpr const char* kDiscoverySecret = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G";

class TransferDiscoveryTest : public TransferTest {
 protected:
  TransferDiscoveryTest() {
    std::vector<CoreListenerEntry> listeners;
    EXPECT_TRUE(transfer_.Init(UnmanagedFolderKey::Create(kDiscoverySecret), nullptr, listeners, false));
    // No tracker is asked from a test.
    transfer_.GetSettings()->SetByIndex<bool>(kFolderDefaultsUseTracker, false);
    transfer_.GetSettings()->SetByIndex<bool>(kFolderDefaultsUseRelay, false);
    log_.Clear();
  }

  TestTransfer transfer_{creator_};
};

TEST_F(TransferDiscoveryTest, OneDiscoveryPerFolderWhileConnected) {
  const ByteVector share = transfer_.GetKey()->GetKeyId();
  EXPECT_EQ(FindFolderKeyByShareId(share), nullptr);
  transfer_.StartDiscovery();
  VavoDiscovery* discovery = transfer_.GetDiscovery();
  ASSERT_NE(discovery, nullptr);
  EXPECT_EQ(FindFolderKeyByShareId(share), transfer_.GetKey());
  transfer_.StartDiscovery();
  EXPECT_EQ(transfer_.GetDiscovery(), discovery);
  EXPECT_EQ(ShareRegistry::Get().GetAll().size(), 1u);

  transfer_.DisconnectAll();
  EXPECT_EQ(transfer_.GetDiscovery(), nullptr);
  EXPECT_EQ(FindFolderKeyByShareId(share), nullptr);
  transfer_.Restart();
  transfer_.StartDiscovery();
  EXPECT_NE(transfer_.GetDiscovery(), nullptr);
  transfer_.Shutdown();
  EXPECT_EQ(transfer_.GetDiscovery(), nullptr);
  EXPECT_TRUE(ShareRegistry::Get().GetAll().empty());
}

// A folder that holds only an invitation has no peers to look for until
// its secret arrives.
TEST_F(TransferTest, AFolderOfAnInvitationStartsNoDiscovery) {
  const std::optional<std::string> invite = VavoSecret::GenerateWithPrefixC();
  ASSERT_TRUE(invite);
  TestTransfer transfer(creator_);
  std::vector<CoreListenerEntry> listeners;
  ASSERT_TRUE(transfer.Init(UnmanagedFolderKey::Create(*invite), nullptr, listeners, false));
  transfer.StartDiscovery();
  EXPECT_EQ(transfer.GetDiscovery(), nullptr);
  transfer.Shutdown();
}

TEST_F(TransferDiscoveryTest, AFoundPeerIsLoggedWithItsAddressTransportAndVersion) {
  const PeerID peer = PeerID::FromString("2000000000000000000000000000000000000B0B");
  const SockAddr address = SockAddr::Parse("192.168.1.5:4000");
  transfer_.OnPeerFound(peer, address, TRANSPORT::TCP, 0x0301000A, ByteVector(), false);
  const std::string expected =
      FormatString("SF[%s] [0B0B]: Found peer %H 192.168.1.5:4000 transport:TCP version: 3.1.10",
                   transfer_.GetLogKey().ToString().c_str(), peer.bytes().data());
  EXPECT_EQ(LinesWith(expected), 1u) << ::testing::PrintToString(log_.Lines());
}

// The folder's tick applies its known hosts to its discovery, through a
// resolver whose completions the test runs.
class TransferKnownHostsTest : public TransferTest {
 protected:
  TransferKnownHostsTest() {
    std::vector<CoreListenerEntry> listeners;
    EXPECT_TRUE(transfer_.Init(UnmanagedFolderKey::Create(kDiscoverySecret), nullptr, listeners, false));
    transfer_.GetSettings()->SetByIndex<bool>(kFolderDefaultsUseTracker, false);
    transfer_.GetSettings()->SetByIndex<bool>(kFolderDefaultsUseRelay, false);
  }
  ~TransferKnownHostsTest() override {
    transfer_.Shutdown();
    // The resolver's wake reaches into dns_, which goes before the creator.
    creator_.set_dns_resolver(nullptr);
  }

  // Two ticks around the resolutions of the first.
  void TickAndSettle() {
    transfer_.ScheduleStateVavoWithPeers();
    ASSERT_TRUE(dns_.Drain()) << "resolver stalled";
    transfer_.ScheduleStateVavoWithPeers();
  }

  // The discovery's peers that were found through a known host at the address.
  size_t KnownHostPeers(const char* address) const {
    size_t count = 0;
    for (const auto& peer : transfer_.GetDiscovery()->peers()) {
      count += peer->HasKnownHostAddress(SockAddr::Parse(address)) ? 1 : 0;
    }
    return count;
  }

  DrainedResolver dns_;
  // The transfer takes the resolver from its creator when it is made.
  const bool resolver_given_ = (creator_.set_dns_resolver(dns_.resolver()), true);
  TestTransfer transfer_{creator_};
};

TEST_F(TransferKnownHostsTest, TickHandsResolvedHostsToTheDiscoveryOnce) {
  KnownHosts& hosts = transfer_.GetKnownHosts();
  hosts.SetFromText("127.0.0.1:4000 127.0.0.2:4001");
  hosts.SetUseKnownHosts(true);
  transfer_.StartDiscovery();
  ASSERT_NE(transfer_.GetDiscovery(), nullptr);
  TickAndSettle();
  EXPECT_EQ(KnownHostPeers("127.0.0.1:4000"), 1u);
  EXPECT_EQ(KnownHostPeers("127.0.0.2:4001"), 1u);
  const size_t peers = transfer_.GetDiscovery()->peers().size();
  // Handed over again every second: the discovery keeps one peer each.
  for (int second = 0; second < 3; ++second) {
    clock_.AdvanceSeconds(1);
    RefreshClockCache();
    transfer_.ScheduleStateVavoWithPeers();
  }
  EXPECT_EQ(transfer_.GetDiscovery()->peers().size(), peers);
  EXPECT_EQ(KnownHostPeers("127.0.0.1:4000"), 1u);
}

TEST_F(TransferKnownHostsTest, NothingIsResolvedWithoutADiscoveryOrWhileSwitchedOff) {
  KnownHosts& hosts = transfer_.GetKnownHosts();
  hosts.SetFromText("127.0.0.1:4000");
  hosts.SetUseKnownHosts(true);
  // No discovery yet: the tick leaves the list alone.
  TickAndSettle();
  EXPECT_EQ(hosts.EntryAt(0)->request, nullptr);

  hosts.SetUseKnownHosts(false);
  transfer_.StartDiscovery();
  ASSERT_NE(transfer_.GetDiscovery(), nullptr);
  TickAndSettle();
  EXPECT_EQ(hosts.EntryAt(0)->request, nullptr);
  EXPECT_EQ(KnownHostPeers("127.0.0.1:4000"), 0u);

  hosts.SetUseKnownHosts(true);
  TickAndSettle();
  EXPECT_EQ(KnownHostPeers("127.0.0.1:4000"), 1u);
}

}  // namespace transfer_discovery_test
}  // namespace zuza
