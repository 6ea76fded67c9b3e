// A folder transfer's discovery: made once per folder while it runs,
// dropped with its connections, and the owner of the discovery's events.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "base/strfmt.h"
#include "core/core_listeners.h"
#include "discovery/vavo_discovery.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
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

TEST_F(TransferDiscoveryTest, AFoundPeerIsLoggedWithItsAddressTransportAndVersion) {
  const PeerID peer = PeerID::FromString("2000000000000000000000000000000000000B0B");
  const SockAddr address = SockAddr::Parse("192.168.1.5:4000");
  transfer_.OnPeerFound(peer, address, TRANSPORT::TCP, 0x0301000A, ByteVector(), false);
  const std::string expected =
      FormatString("SF[%s] [0B0B]: Found peer %H 192.168.1.5:4000 transport:TCP version: 3.1.10",
                   transfer_.GetLogKey().ToString().c_str(), peer.bytes().data());
  EXPECT_EQ(LinesWith(expected), 1u) << ::testing::PrintToString(log_.Lines());
}

}  // namespace transfer_discovery_test
}  // namespace zuza
