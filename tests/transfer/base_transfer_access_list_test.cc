// A folder's reactions to its access list: a device whose access was revoked
// is dropped, every peer's state task runs again, the members' identities
// are kept, and this device's own changed rights take effect.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/sockaddr.h"
#include "core/core_listeners.h"
#include "discovery/vavo_discovery.h"
#include "files_controller/test_files_controller.h"
#include "folder_users/folder_users_controller.h"
#include "identity/acl_entry.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_acl.h"
#include "identity/managed_folder_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"
#include "transfer/transfer_fixture.h"
#include "transfer_errors/error_scope.h"

namespace zuza {
namespace transfer_access_list_test {

constexpr int64_t kGrantTime = 1700000000;

// This device's user, a member, and a member whose access was revoked.
const std::shared_ptr<UserIdentity>& Self() {
  return TestIdentity(0);
}
const std::shared_ptr<UserIdentity>& Member() {
  return TestIdentity(1);
}
const std::shared_ptr<UserIdentity>& Revoked() {
  return TestIdentity(2);
}

std::shared_ptr<AccessACLEntry> AccessOf(const std::shared_ptr<UserIdentity>& user, bool revoked) {
  auto entry = std::make_shared<AccessACLEntry>(user, TestSigner(TestRootCertificate()), kGrantTime);
  if (revoked) entry->SetState(ACLEntryState::kRevoked, TestSigner(TestRootCertificate()), 0);
  return entry;
}

class TransferAccessListTest : public TransferTest {
 protected:
  // Discovery takes peers only below the global limit.
  TransferAccessListTest() : peers_limit_(g_main_settings.transfer_peers_limit.exchange(10)) {}
  ~TransferAccessListTest() override {
    if (transfer_) transfer_->Shutdown();
    g_main_settings.transfer_peers_limit.store(peers_limit_);
  }

  // A certificate-managed folder of this device's user, whose list names the
  // three users (this device's access revoked when self_revoked).
  void MakeFolder(bool self_revoked = false) {
    if (transfer_) transfer_->Shutdown();
    transfer_ = std::make_unique<TestTransfer>(creator_);
    acl_ = std::make_shared<FolderACL>(TestRootCertificate());
    acl_->AddEntry(AccessOf(Self(), self_revoked));
    acl_->AddEntry(AccessOf(Member(), false));
    acl_->AddEntry(AccessOf(Revoked(), true));
    auto key = std::make_shared<ManagedFolderKey>(Self(), TestRootCertificate(),
                                                  IssueTestAccessCertificate(TestRootCertificate(), *Self()));
    key->SetACL(acl_);
    key->SetPeerId(PeerID::FromString("1000000000000000000000000000000000000A0A"));
    host_.identity = Self();
    transfer_->make_controller = [this] { return MakeTestFilesController(transfer_->GetSettings(), "/data/f"); };
    std::vector<CoreListenerEntry> listeners;
    ASSERT_TRUE(transfer_->Init(key, nullptr, listeners, false));
    transfer_->GetSettings()->SetByIndex<bool>(kFolderDefaultsUseTracker, false);
    transfer_->GetSettings()->SetByIndex<bool>(kFolderDefaultsUseRelay, false);
    ASSERT_EQ(transfer_->GetACL(), acl_);
  }

  // A record of the device at the address, whose discovery record names
  // the user.
  void Found(const PeerID& peer, const char* address, const UserIdentity& user) {
    transfer_->GetDiscovery()->AddPeer(SockAddr::Parse(address), peer);
    transfer_->OnPeerFound(peer, SockAddr::Parse(address), TRANSPORT::TCP, 0x0301000A, user.GetId(), false);
  }

  const int32_t peers_limit_;
  std::shared_ptr<FolderACL> acl_;
  std::unique_ptr<TestTransfer> transfer_;
};

TEST_F(TransferAccessListTest, ARevokedDeviceIsDroppedAndEveryPeerSyncsAgain) {
  MakeFolder();
  transfer_->StartDiscovery();
  ASSERT_NE(transfer_->GetDiscovery(), nullptr);
  const PeerID revoked = PeerID::FromString("2000000000000000000000000000000000000B0B");
  const PeerID member = PeerID::FromString("2000000000000000000000000000000000000C0C");
  Found(revoked, "192.168.1.5:4000", *Revoked());
  Found(member, "192.168.1.6:4000", *Member());
  ASSERT_EQ(transfer_->GetPeers().size(), 2u);
  ASSERT_NE(transfer_->GetDiscovery()->FindPeer(revoked), nullptr);
  ASSERT_NE(transfer_->GetDiscovery()->FindPeer(member), nullptr);
  for (const auto& peer : transfer_->GetPeers()) {
    ASSERT_TRUE(peer->GetStateTask());
    peer->GetStateTask()->Schedule("before");
  }

  transfer_->OnACLChanged();
  EXPECT_EQ(transfer_->GetDiscovery()->FindPeer(revoked), nullptr);
  EXPECT_NE(transfer_->GetDiscovery()->FindPeer(member), nullptr);
  // The dropped device's record stays, without an address, as for any lost peer.
  // Copies: the address is packed.
  const int revoked_port = transfer_->FindPeer(revoked)->GetCurrentAddress().port;
  const int member_port = transfer_->FindPeer(member)->GetCurrentAddress().port;
  EXPECT_EQ(revoked_port, 0);
  EXPECT_EQ(member_port, 4000);
  for (const auto& peer : transfer_->GetPeers()) EXPECT_EQ(peer->GetStateTask()->GetReason(), "OnACLChanged");
  EXPECT_EQ(transfer_->invite_sweeps, 1);
  transfer_->Shutdown();
}

TEST_F(TransferAccessListTest, ChangedUsersAreKeptAndOwnRightsApplyOnceTheControllerIsLoaded) {
  struct Case {
    const char* what;
    bool loaded;
    bool self_revoked;
    bool self_in_set;
    bool revoked_error;
    size_t identities;      // kept in the identity database
    bool strategy;          // ChangeStrategy scheduled
    int access_list_notes;  // NotifyAccessListChanged calls
    bool error_after;       // the access-revoked error still set
  };
  const Case cases[] = {
      {"controller not loaded", false, false, true, true, 0, false, 0, true},
      {"members only", true, false, false, true, 1, false, 0, true},
      {"own access in force", true, false, true, true, 2, true, 1, false},
      {"own access revoked", true, true, true, true, 2, true, 0, true},
      {"own access in force, no error", true, false, true, false, 2, true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host_.identities_added.clear();
    MakeFolder(c.self_revoked);
    std::shared_ptr<VavoFilesController> controller = transfer_->GetFilesController();
    ASSERT_NE(controller, nullptr);
    if (c.loaded) controller->SetInitialized();
    if (c.revoked_error)
      transfer_->ErSetError(ErrorScope::kAccess, VAVO_ERROR::SE_FS_ACCESS_REVOKED, false, "");
    transfer_->GetChangeStrategyTask().Schedule("before");

    ACLUserIds users = {Member()->GetId(), ByteVector(20, 0x77)};
    if (c.self_in_set) users.insert(Self()->GetId());
    transfer_->OnACLUsersChanged(users);

    // Only the users the list holds are kept; an unknown id is not.
    EXPECT_EQ(host_.identities_added.size(), c.identities);
    for (const auto& identity : host_.identities_added) {
      EXPECT_TRUE(identity->GetId() == Member()->GetId() || identity->GetId() == Self()->GetId());
    }
    EXPECT_EQ(transfer_->GetChangeStrategyTask().GetReason(), c.strategy ? "ACL changed" : "before");
    EXPECT_EQ(transfer_->access_list_changed, c.access_list_notes);
    EXPECT_EQ(transfer_->GetFolderState()->GetErrorForScope(ErrorScope::kAccess) ==
                  VAVO_ERROR::SE_FS_ACCESS_REVOKED,
              c.error_after);
    transfer_->Shutdown();
  }
}

TEST_F(TransferAccessListTest, OnlyACertificateManagedFolderHasUsers) {
  MakeFolder();
  const std::shared_ptr<FolderUsersController> users = transfer_->CreateUsersController();
  ASSERT_NE(users, nullptr);
  ASSERT_NE(users->GetSelf(), nullptr);
  EXPECT_EQ(users->GetSelf()->GetAccessType(), FolderAccessType::kReadOnly);
  EXPECT_EQ(users->GetUsers().size(), 3u);

  TestTransfer plain(creator_);
  std::vector<CoreListenerEntry> listeners;
  ASSERT_TRUE(plain.Init(UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G"), nullptr, listeners, false));
  EXPECT_EQ(plain.CreateUsersController(), nullptr);
  plain.Shutdown();
  transfer_->Shutdown();
}

}  // namespace transfer_access_list_test
}  // namespace zuza
