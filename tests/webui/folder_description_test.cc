// The web UI's description of a folder: the key block for each kind of key,
// the files controller's keys, and the peers with their counts. Transfers
// are test transfers on a manager's run context (never started).

#include "webui/folder_description.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "identity/managed_key_double.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/test_secret.h"
#include "manager/vavo_manager.h"
#include "peers/peer_test_support.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/global_settings_test.h"
#include "support/fake_clock.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

class FolderDescriptionTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    CreateVavoManager();
    manager_ = GetVavoManager();
  }
  void TearDown() override { DestroyVavoManager(); }

  std::shared_ptr<TestTransfer> Make(std::shared_ptr<FolderKey> key) {
    auto transfer = std::make_shared<TestTransfer>(*manager_->GetRunContext(), std::move(key));
    transfer->SetId(42);
    return transfer;
  }

  static BencodedDict Describe(BaseTransfer& transfer) {
    BencodedDict out;
    BuildFolderDescription(transfer, out);
    return out;
  }

  FakeClock clock_;
  VavoManager* manager_ = nullptr;
};

TEST_F(FolderDescriptionTest, TheKeyBlockFollowsTheKind) {
  const std::string read_write = kSecretA;
  const std::string read_only = VavoSecret::Create(read_write)->GetReadOnlyText();
  const ByteVector managed_id(20, 0x5A);
  struct Case {
    const char* name;
    std::shared_ptr<FolderKey> key;
    std::vector<const char*> present;
    std::vector<const char*> absent;
    int64_t secret_type;  // -1: no "secrettype"
    bool writable;
  };
  const Case cases[] = {
      {"read/write", UnmanagedFolderKey::Create(read_write),
       {"secret", "readonlysecret", "canencrypt", "share_id"}, {}, 1, true},
      {"read-only", UnmanagedFolderKey::Create(read_only), {"secret", "canencrypt", "share_id"}, {"readonlysecret"}, 2,
       false},
      {"certificate-managed", std::make_shared<ManagedKeyDouble>(managed_id), {"share_id"},
       {"secret", "secrettype", "readonlysecret", "canencrypt", "encryptedsecret"}, -1, true},
      {"no key", nullptr, {}, {"secret", "share_id"}, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto transfer = Make(c.key);
    const BencodedDict out = Describe(*transfer);
    EXPECT_EQ(out.GetString("id"), "42");
    for (const char* key : c.present) EXPECT_NE(out.Find(key), nullptr) << key;
    for (const char* key : c.absent) EXPECT_EQ(out.Find(key), nullptr) << key;
    EXPECT_EQ(out.GetInt64("secrettype", -1), c.secret_type);
    EXPECT_EQ(out.GetBool("iswritable"), c.writable);
    EXPECT_EQ(out.GetBool("has_key"), c.key != nullptr);
    if (c.key) {
      EXPECT_EQ(out.GetString("share_id"), c.key->GetKeyIdHex());
    }
  }
  EXPECT_EQ(Describe(*Make(UnmanagedFolderKey::Create(read_write))).GetString("readonlysecret"), read_only);
}

TEST_F(FolderDescriptionTest, WithoutFilesControllerOrPeersTheCountsAreZero) {
  auto transfer = Make(UnmanagedFolderKey::Create(kSecretA));
  const BencodedDict out = Describe(*transfer);
  for (const char* key : {"loading", "remoteindexing", "locked_files"}) EXPECT_EQ(out.Find(key), nullptr) << key;
  for (const char* key : {"queue_download_files", "queue_download_size", "queue_upload_files", "onlinepeerscount",
                          "totallastsynccompleted", "firstsynccompleted"}) {
    ASSERT_NE(out.Find(key), nullptr) << key;
    EXPECT_EQ(out.GetInt64(key, -1), 0) << key;
  }
  EXPECT_FALSE(out.GetBool("rescanning"));
  EXPECT_FALSE(out.GetBool("indexing"));
  ASSERT_NE(out.GetListConst("peers"), nullptr);
  EXPECT_EQ(out.GetListConst("peers")->Size(), 0u);
  EXPECT_NE(out.GetListConst("errors"), nullptr);
  EXPECT_NE(out.GetListConst("warnings"), nullptr);
}

// Each peer shows the measured speeds of its connection; a peer without one
// shows 0.
TEST_F(FolderDescriptionTest, PeersShowTheSpeedsOfTheirConnections) {
  auto transfer = Make(UnmanagedFolderKey::Create(kSecretA));
  for (const uint8_t fill : {0x11, 0x22}) {
    const PeerID id = PeerID::FromBytes(ByteVector(PeerID::kSize, fill));
    auto peer = std::make_shared<VavoPeer>(transfer->GetSettings(), id, 0, transfer.get());
    peer->UpdateFound(IPv4(0x0A000000u + fill, 4000), TRANSPORT::TCP, 0, {}, false);
    transfer->AddPeer(peer);
  }
  const uint16_t connected = PeerID::FromBytes(ByteVector(PeerID::kSize, 0x11)).ShortId();
  transfer->connection_speeds.emplace();
  (*transfer->connection_speeds)[connected] = BaseTransfer::ConnectionSpeeds{.down = 5000, .up = 700};

  const BencodedDict out = Describe(*transfer);
  const BencodedList* peers = out.GetListConst("peers");
  ASSERT_NE(peers, nullptr);
  ASSERT_EQ(peers->Size(), 2u);
  for (size_t i = 0; i < peers->Size(); ++i) {
    const BencodedDict* peer = peers->GetDictConst(i);
    const bool with = peer->GetString("id") == PeerID::FromBytes(ByteVector(PeerID::kSize, 0x11)).Format();
    EXPECT_EQ(peer->GetInt64("down_speed", -1), with ? 5000 : 0) << peer->ToJson();
    EXPECT_EQ(peer->GetInt64("up_speed", -1), with ? 700 : 0) << peer->ToJson();
  }
}

TEST_F(FolderDescriptionTest, OnlyOfflinePeersCarryWhenTheyWereSeen) {
  auto transfer = Make(UnmanagedFolderKey::Create(kSecretA));
  auto make_peer = [&](uint8_t fill) {
    auto peer = std::make_shared<VavoPeer>(transfer->GetSettings(), PeerID::FromBytes(ByteVector(PeerID::kSize, fill)),
                                           0, transfer.get());
    transfer->AddPeer(peer);
    return peer;
  };
  auto online = make_peer(0x11);
  online->UpdateFound(IPv4(0x0A000001, 4000), TRANSPORT::TCP, 0, {}, false);
  online->SetLastVavoCompleted(1700000100);
  auto offline = make_peer(0x22);
  CachedWallClockSeconds = 1700000000;
  offline->TouchSeen();
  offline->SetLastVavoCompleted(1700000050);
  auto never_seen = make_peer(0x33);  // known by id alone: not listed

  const BencodedDict out = Describe(*transfer);
  const BencodedList* peers = out.GetListConst("peers");
  ASSERT_NE(peers, nullptr);
  ASSERT_EQ(peers->Size(), 2u);
  int checked = 0;
  for (size_t i = 0; i < peers->Size(); ++i) {
    const BencodedDict* peer = peers->GetDictConst(i);
    if (peer->GetString("id") == online->GetPeerID().Format()) {
      EXPECT_TRUE(peer->GetBool("isonline"));
      EXPECT_EQ(peer->Find("lastseentime"), nullptr);
      ++checked;
    } else if (peer->GetString("id") == offline->GetPeerID().Format()) {
      EXPECT_FALSE(peer->GetBool("isonline"));
      EXPECT_TRUE(peer->GetBool("direct"));
      EXPECT_NE(peer->Find("lastseentime"), nullptr);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 2);
  EXPECT_EQ(out.GetInt64("onlinepeerscount"), 1);
  EXPECT_EQ(out.GetInt64("totallastsynccompleted"), 1700000100);
  EXPECT_EQ(out.GetInt64("firstsynccompleted"), 1700000050);
}

}  // namespace

}  // namespace zuza
