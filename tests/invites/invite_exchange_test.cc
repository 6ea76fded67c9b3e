// Invites over a real tunnel: the joining invite on device A, the issued
// invite (or another joining one) on device B, each told of the other as
// its discovery would tell it.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/strfmt.h"
#include "folder_config/folder_config.h"
#include "identity/acl_test_folder.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "invites/invite_messages.h"
#include "invites/invite_test_support.h"
#include "invites/master_invite.h"
#include "invites/slave_invite.h"
#include "net/arena_span.h"
#include "peer_messaging/peer_message_fixture.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

constexpr uint32_t kVersion = 0x03010002;

class InviteExchangeTest : public PeerMessageTest {
 protected:
  void SetUp() override {
    PeerMessageTest::SetUp();
    Connect(kVersion, kVersion);
    master_folder_.key = UnmanagedFolderKey::Create(folder_secret_);
  }

  void TearDown() override {
    OnCore([&] {
      slave_.reset();
      master_.reset();
      other_slave_.reset();
    });
    PeerMessageTest::TearDown();
  }

  // B issues the invite; A is a device its discovery found.
  void StartMaster(bool knows_a = true) {
    OnCore([&] {
      master_ = std::make_shared<MasterInvite>(context_.context, invite_text_, 0, 3, 0, 0, *context_.discovery,
                                               master_folder_, false);
      if (knows_a) master_->OnPeerFound(id_a_, SockAddr::Parse("10.9.7.2:1"), TRANSPORT::INPROC, kVersion, {}, false);
      b_.on_incoming_socket = [this](TunnelledSocket* socket) {
        master_->OnIncomingConnection(id_a_, socket->shared_from_this());
      };
    });
  }

  // A joins; its discovery found B.
  void StartSlave() {
    OnCore([&] {
      slave_ = std::make_shared<SlaveInvite>(context_.context, invite_text_, TestIdentity(1), share_, 0, PeerID(),
                                             MakeVersion(3, 1, 2, 0), *context_.discovery, joining_folder_, false);
      slave_->SetOpener(&a_);
      slave_->OnPeerFound(id_b_, SockAddr::Parse("10.9.7.3:1"), TRANSPORT::INPROC, kVersion, {}, false);
    });
  }

  static void SendRaw(PeerMessageConnection& connection, std::string_view bytes) {
    ArenaSpan span = connection.socket()->AllocSpan(bytes.size());
    std::memcpy(span.data(), bytes.data(), bytes.size());
    connection.socket()->Send(std::move(span));
  }

  InviteContext context_;
  FakeAccessRequests requests_;
  FakeInviteFolder master_folder_;
  FakeInviteFolder joining_folder_;
  const std::string invite_text_ = NewSecret(&VavoSecret::GenerateWithPrefixC);
  const std::string folder_secret_ = NewSecret(&VavoSecret::GenerateReadWrite);
  const ByteVector share_ = UnmanagedFolderKey::Create(folder_secret_)->GetKeyId();
  std::shared_ptr<MasterInvite> master_;
  std::shared_ptr<SlaveInvite> slave_;
  std::shared_ptr<SlaveInvite> other_slave_;
};

// The joining device asks once it is connected, receives the folder's
// secret and hands the folder a key of the promised share; the issuing
// device is free for the next request.
TEST_F(InviteExchangeTest, JoinsASecretFolder) {
  ScopedLogMask mask(~0u);
  CaptureLog log;
  StartMaster();
  StartSlave();
  ASSERT_TRUE(WaitOnCore([&] { return joining_folder_.keys.size() == 1; }));
  OnCore([&] {
    EXPECT_EQ(joining_folder_.keys[0]->GetKeyId(), share_);
    EXPECT_EQ(slave_->GetState(), SlaveInvite::kApproved);
    EXPECT_EQ(master_folder_.granted.size(), 1u);
    EXPECT_FALSE(master_->IsServing());
    EXPECT_EQ(requests_.requests.size(), 1u);
  });
  EXPECT_TRUE(log.Contains("SlaveInvite requesting access from"));
  EXPECT_TRUE(log.Contains("access approved from"));
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find(folder_secret_.substr(1)), std::string::npos) << line;
    EXPECT_EQ(line.find(invite_text_.substr(1)), std::string::npos) << line;
  }
}

// While one request is being read, a second stream is closed unanswered;
// once the first is answered the next is served.
TEST_F(InviteExchangeTest, ServesOneRequestAtATime) {
  StartMaster();
  const std::string body = Bencode(MakeAccessRequestMessage(TestIdentity(2).get()));
  const std::string frame = Frame(body);
  const std::shared_ptr<PeerMessageConnection> first = OpenFromAUnaccepted("first");
  OnCore([&] { SendRaw(*first, frame.substr(0, 2)); });
  ASSERT_TRUE(WaitOnCore([&] { return master_->IsServing(); }));

  const std::shared_ptr<PeerMessageConnection> second = OpenFromAUnaccepted("second");
  OnCore([&] { second->SendMessage(MakeAccessRequestMessage(TestIdentity(1).get())); });
  ASSERT_TRUE(WaitOnCore([&] { return second->callback() == nullptr; }));
  OnCore([&] {
    EXPECT_TRUE(master_->IsServing());
    EXPECT_TRUE(requests_.requests.empty());
  });

  OnCore([&] { SendRaw(*first, frame.substr(2)); });
  ASSERT_TRUE(WaitOnCore([&] { return !master_->IsServing(); }));
  // The second stream's end reached A first.
  ASSERT_TRUE(WaitOnCore([&] { return a_.callback.messages.size() >= 2; }));
  OnCore([&] {
    EXPECT_EQ(a_.callback.messages[0], "de");
    EXPECT_NE(a_.callback.messages[1].find("8:approved"), std::string::npos) << a_.callback.messages[1];
    ASSERT_EQ(requests_.requests.size(), 1u);
    EXPECT_EQ(requests_.requests[0]->user_id, TestIdentity(2)->GetId());
  });

  const std::shared_ptr<PeerMessageConnection> third = OpenFromAUnaccepted("third");
  OnCore([&] { third->SendMessage(MakeAccessRequestMessage(TestIdentity(1).get())); });
  ASSERT_TRUE(WaitOnCore([&] { return requests_.requests.size() == 2; }));
}

// A requester that opens a stream and falls silent holds the invite only
// until the stream's idle timeout closes it; the next request is served.
TEST_F(InviteExchangeTest, SilentRequesterEndsAtTheStreamTimeout) {
  ASSERT_TRUE(b_.context->settings()->SetByIndex<int32_t>(kNetTunnelTimeout, 1));
  StartMaster();
  const std::string frame = Frame(Bencode(MakeAccessRequestMessage(TestIdentity(2).get())));
  const std::shared_ptr<PeerMessageConnection> silent = OpenFromAUnaccepted("silent");
  OnCore([&] { SendRaw(*silent, frame.substr(0, 2)); });
  ASSERT_TRUE(WaitOnCore([&] { return master_->IsServing(); }));
  ASSERT_TRUE(WaitOnCore([&] { return !master_->IsServing(); })) << "the stream timed out";
  OnCore([&] { EXPECT_TRUE(requests_.requests.empty()); });

  ASSERT_TRUE(b_.context->settings()->SetByIndex<int32_t>(kNetTunnelTimeout, 300));
  const std::shared_ptr<PeerMessageConnection> next = OpenFromAUnaccepted("next");
  OnCore([&] { next->SendMessage(MakeAccessRequestMessage(TestIdentity(1).get())); });
  ASSERT_TRUE(WaitOnCore([&] { return requests_.requests.size() == 1; }));
}

// A request relayed by a mobile push proxy of the folder's configuration
// names its requester in "remote_addr" (exactly 6 bytes); from anyone
// else, or in another length, the connection's own address stands.
TEST_F(InviteExchangeTest, RelayedRequesterAddress) {
  StartMaster();
  SockAddr proxy;
  OnCore([&] { proxy = b_.tunnel->GetDstAddr(); });
  const uint8_t relayed[] = {192, 0, 2, 7, 0x0F, 0xA0};
  auto ask = [&](const std::string& remote_addr) {
    BencodedDict request = MakeAccessRequestMessage(TestIdentity(1).get());
    request.SetStringObj("remote_addr", remote_addr);
    const std::shared_ptr<PeerMessageConnection> connection = OpenFromAUnaccepted("relayed");
    OnCore([&] {
      requests_.requests.clear();
      connection->SendMessage(request);
    });
    EXPECT_TRUE(WaitOnCore([&] { return connection->callback() == nullptr; }));
    SockAddr address;
    OnCore([&] {
      if (!requests_.requests.empty()) address = requests_.requests.back()->address;
    });
    return address;
  };
  const std::string six(reinterpret_cast<const char*>(relayed), sizeof(relayed));
  EXPECT_TRUE(ask(six).Equals(proxy)) << "no push proxy configured";

  auto config = std::make_shared<FolderConfig>(SettingsView(g_main_settings));
  config->Parse("{\"mobile_push_proxies\": [{\"addr\": \"" + FormatString("%A", &proxy) + "\"}]}");
  ASSERT_TRUE(config->IsMobilePushProxy(proxy));
  struct DefaultConfig {
    explicit DefaultConfig(std::shared_ptr<FolderConfig> config) { FolderConfig::SetDefault(std::move(config)); }
    ~DefaultConfig() { FolderConfig::SetDefault(nullptr); }
  } installed(config);
  EXPECT_TRUE(ask(six).Equals(SockAddr::Parse("192.0.2.7:4000")));
  EXPECT_TRUE(ask(six.substr(0, 5)).Equals(proxy));
  EXPECT_TRUE(ask(six + "x").Equals(proxy));
}

// A device discovery did not report is not served.
TEST_F(InviteExchangeTest, UnknownPeerIsNotServed) {
  ScopedLogMask mask(kLogCore);
  CaptureLog log;
  StartMaster(false);
  const std::shared_ptr<PeerMessageConnection> connection = OpenFromAUnaccepted("unknown");
  OnCore([&] { connection->SendMessage(MakeAccessRequestMessage(TestIdentity(1).get())); });
  ASSERT_TRUE(WaitOnCore([&] { return connection->callback() == nullptr; }));
  EXPECT_TRUE(log.Contains("MasterInvite: incoming request from unknown peer"));
  OnCore([&] { EXPECT_TRUE(requests_.requests.empty()); });
}

// Another joining device answers "not_master" and is never asked again.
TEST_F(InviteExchangeTest, AnotherJoiningDeviceIsAskedOnce) {
  OnCore([&] {
    other_slave_ = std::make_shared<SlaveInvite>(context_.context, invite_text_, TestIdentity(2), share_, 0,
                                                 PeerID(), MakeVersion(3, 1, 2, 0), *context_.discovery,
                                                 master_folder_, false);
    b_.on_incoming_socket = [this](TunnelledSocket* socket) {
      other_slave_->OnIncomingConnection(id_a_, socket->shared_from_this());
    };
  });
  StartSlave();
  ASSERT_TRUE(WaitOnCore([&] {
    return !slave_->GetInvitePeers().empty() && slave_->GetInvitePeers()[0]->not_master;
  }));
  OnCore([&] {
    EXPECT_EQ(slave_->GetState(), SlaveInvite::kWaiting);
    EXPECT_EQ(a_.open_calls, 1);
    // Rediscovered, it is still passed by.
    slave_->OnPeerFound(id_b_, SockAddr::Parse("10.9.7.3:1"), TRANSPORT::INPROC, kVersion, {}, false);
    slave_->RequestAccess();
    EXPECT_EQ(a_.open_calls, 1);
    EXPECT_EQ(slave_->GetInvitePeers().size(), 1u);
  });
}

}  // namespace

}  // namespace zuza
