// The web UI's description of a folder: the key block for each kind of key,
// the files controller's keys, the errors with the files they are about, and
// the peers with their counts. Transfers
// are test transfers on a manager's run context (never started).

#include "settings/settings_view.h"
#include "webui/folder_description.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_ref.h"
#include "entry_errors/file_entry_error.h"
#include "entry_errors/transfer_error_file_entry.h"
#include "files/path_vector.h"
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
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

namespace {

class FolderDescriptionTest : public GlobalSettingsTest {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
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

TEST_F(FolderDescriptionTest, EachErrorSaysWhichFileAndWhyBesideItsCode) {
  // Errors are stamped with the cached time, and one of time 0 is none.
  RefreshClockCache();
  auto transfer = Make(UnmanagedFolderKey::Create(kSecretA));
  VavoFileEntry entry;
  entry.state = EntryState::kCreated;
  entry.type = EntryType::kFile;
  entry.GetOrCreateLocation().path = PathVector("sub/new.txt");
  // A serial of its own, as a tree gives: the error takes a new entry only.
  entry.serial = 7;
  auto not_moved = std::make_shared<FileEntryError>(FileEntryErrorKind::kFixSuffixFile, EPERM);
  not_moved->SetEntry(VavoFileEntryRef(&entry), nullptr);
  {
    CoreLock lock;
    transfer->GetFolderState()->SetError(std::make_shared<TransferErrorFileEntry>(not_moved));
    transfer->GetFolderState()->SetError(
        std::make_shared<TransferError>(ErrorScope::kFolderPath, VAVO_ERROR::SE_TOO_MANY_OPEN_FILES, ""));
  }
  const BencodedDict out = Describe(*transfer);
  EXPECT_EQ(out.GetInt64("error"), 33);
  const BencodedList* errors = out.GetListConst("errors");
  ASSERT_NE(errors, nullptr);
  ASSERT_EQ(errors->Size(), 2u) << out.ToJson();
  const BencodedDict* file = errors->At(0)->AsDict();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetInt64("id", -1), 0);
  EXPECT_EQ(file->GetInt64("type"), 1);
  ASSERT_NE(file->GetDictConst("data"), nullptr);
  EXPECT_EQ(file->GetDictConst("data")->ToJson(),
            R"({"description":"Can't download file","error":32799,"error_scope":7,)"
            R"("message":"Cannot finish sub/new.txt download: problem moving it to its location, error: 1",)"
            R"("path":"sub/new.txt","system_error":1,"system_error_str":"Operation not permitted"})");
  const BencodedDict* folder = errors->At(1)->AsDict();
  ASSERT_NE(folder, nullptr);
  ASSERT_NE(folder->GetDictConst("data"), nullptr);
  EXPECT_EQ(folder->GetDictConst("data")->ToJson(),
            R"({"description":"Too many open files","error":33,"error_scope":5,"message":"Too many open files"})");
}

// Each peer shows the measured speeds of its connection; a peer without one
// shows 0.
TEST_F(FolderDescriptionTest, PeersShowTheSpeedsOfTheirConnections) {
  auto transfer = Make(UnmanagedFolderKey::Create(kSecretA));
  for (const uint8_t fill : {0x11, 0x22}) {
    const PeerID id = PeerID::FromBytes(ByteVector(PeerID::kSize, fill));
    auto peer = std::make_shared<VavoPeer>(transfer->GetSettings(), id, 0, transfer.get(),
                                           SettingsView(g_main_settings));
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
    auto peer = std::make_shared<VavoPeer>(transfer->GetSettings(),
                                           PeerID::FromBytes(ByteVector(PeerID::kSize, fill)), 0,
                                           transfer.get(), SettingsView(g_main_settings));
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

// "name" is the device name once the device has told it; "address" says
// where it is, or was when it left.
TEST_F(FolderDescriptionTest, PeersShowWhereTheyAreOrWereLast) {
  auto transfer = Make(UnmanagedFolderKey::Create(kSecretA));
  CachedWallClockSeconds = 1700000000;
  struct Case {
    const char* name;
    uint8_t fill;
    const char* device_name;  // "" when the device never told it
    bool reached;             // had an address once
    bool online;
    const char* shown_name;
    const char* address;
  };
  const Case cases[] = {
      {"online, named", 0x11, "laptop", true, true, "laptop", "10.0.0.17:4000"},
      {"online, unnamed", 0x22, "", true, true, "10.0.0.34:4000", "10.0.0.34:4000"},
      {"gone, named", 0x33, "desk", true, false, "desk", "10.0.0.51:4000"},
      {"seen, never reached", 0x44, "", false, false, "0.0.0.0:0", ""},
  };
  for (const Case& c : cases) {
    auto peer = std::make_shared<VavoPeer>(transfer->GetSettings(),
                                           PeerID::FromBytes(ByteVector(PeerID::kSize, c.fill)), 0,
                                           transfer.get(), SettingsView(g_main_settings));
    peer->SetName(c.device_name);
    if (c.reached) peer->UpdateFound(IPv4(0x0A000000u + c.fill, 4000), TRANSPORT::TCP, 0, {}, false);
    if (!c.online) {
      peer->TouchSeen();
      peer->Reset();
    }
    transfer->AddPeer(peer);
  }

  const BencodedDict out = Describe(*transfer);
  const BencodedList* peers = out.GetListConst("peers");
  ASSERT_NE(peers, nullptr);
  ASSERT_EQ(peers->Size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = PeerID::FromBytes(ByteVector(PeerID::kSize, c.fill)).Format();
    const BencodedDict* peer = nullptr;
    for (size_t i = 0; i < peers->Size(); ++i) {
      if (peers->GetDictConst(i)->GetString("id") == id) peer = peers->GetDictConst(i);
    }
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(peer->GetBool("isonline"), c.online);
    EXPECT_EQ(peer->GetString("name"), c.shown_name);
    EXPECT_EQ(peer->GetString("address"), c.address);
    // Without a discovery no tunnel is known.
    ASSERT_NE(peer->Find("connection_type"), nullptr);
    EXPECT_EQ(peer->GetInt64("connection_type", -1), 0);
  }
}

}  // namespace

}  // namespace zuza
