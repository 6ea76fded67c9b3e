// Folder discoveries on the real core message thread: the in-process
// pairing of two folders of one secret, incoming tunnel requests on check
// connections that stand on a feed pipe (what the discovery writes down is
// kept), LAN pings handed in as the manager hands them, and tracker replies.
// Folders here allow uTP only (which has no stack yet, so its attempts fail
// at once): peers learnt from pings and replies never connect anywhere.

#include "discovery/vavo_discovery.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "discovery/discovery_peer.h"
#include "discovery/discovery_settings.h"
#include "discovery/external_port.h"
#include "discovery/own_addresses.h"
#include "discovery/peer_addr.h"
#include "discovery/peers_policy.h"
#include "discovery/tunnel_check_connection.h"
#include "discovery/tunnel_connection.h"
#include "discovery/tunnelled_socket.h"
#include "discovery/vavo_discovery_callback.h"
#include "encryption/base_tls_connection_ctx.h"
#include "encryption/base_tls_encrypt_handler.h"
#include "encryption/encrypt_handler_pipe.h"
#include "identity/acl_test_entries.h"
#include "identity/acl_test_folder.h"
#include "identity/folder_key.h"
#include "identity/managed_folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "jobs/worker_pool.h"
#include "logging/debug_options.h"
#include "net/connection_pool.h"
#include "net/data_pipe_thread_config.h"
#include "net/feed_pipe.h"
#include "net/in_proc_stack.h"
#include "netconfig/network_state.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "share_registry/share_registry.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/global_settings_defaults.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace vavo_discovery_test {

std::string IdBytes(const PeerID& id) { return std::string(id.bytes().begin(), id.bytes().end()); }

PeerID NumberedId(int n) {
  char text[41];
  std::snprintf(text, sizeof text, "30000000000000000000000000000000%08X", n);
  return PeerID::FromString(text);
}

std::string Compact(const SockAddr& address) {
  ByteVector bytes;
  address.AppendCompact(&bytes, true);
  return std::string(bytes.begin(), bytes.end());
}


class RecordingOwner : public VavoDiscoveryCallback {
 public:
  void OnPeerFound(const PeerID& peer, const SockAddr& address, TRANSPORT transport, uint32_t, const ByteVector&,
                   bool) override {
    found.push_back({peer, address, transport});
  }
  void OnPeerLost(const PeerID& peer) override { lost.push_back(peer); }
  void OnIncomingConnection(const PeerID&, std::shared_ptr<TunnelledSocket>) override {}

  struct Found {
    PeerID peer;
    SockAddr address;
    TRANSPORT transport;
  };
  std::vector<Found> found;
  std::vector<PeerID> lost;
};

// One folder of this device with its discovery; core thread only.
struct Folder {
  Folder(const std::shared_ptr<RunContext>& global, const std::string& secret, const PeerID& own,
         std::shared_ptr<PeersPolicy> policy = nullptr) {
    settings = std::make_shared<TransferSettings>(global->settings());
    settings->SetByIndex<bool>(kFolderDefaultsUseRelay, false);
    settings->SetByIndex<bool>(kFolderDefaultsUseTracker, false);
    settings->SetByIndex<std::string>(kTunnelProtocols, "utp");
    context = MakeRunContext(*global);
    context->set_settings(settings);
    key = UnmanagedFolderKey::Create(secret);
    key->SetPeerId(own);
    discovery_settings = std::make_unique<DiscoverySettings>(settings, std::move(policy), global->main_settings());
  }
  void Start() { discovery = std::make_unique<VavoDiscovery>(context, key, &owner, discovery_settings.get()); }

  std::shared_ptr<TransferSettings> settings;
  std::shared_ptr<RunContext> context;
  std::shared_ptr<FolderKey> key;
  std::unique_ptr<DiscoverySettings> discovery_settings;
  RecordingOwner owner;
  std::unique_ptr<VavoDiscovery> discovery;
};

class VavoDiscoveryTest : public MessageThreadTest {
 protected:
  VavoDiscoveryTest() {
    ResetGlobalSettingsToDefaults();
    RefreshClockCache();
    secret_ = VavoSecret::GenerateReadWrite().value_or("");
  }

  void TearDown() override {
    OnCore([this] {
      connections_.clear();
      for (auto& folder : folders_) folder->discovery.reset();
      // Leaves no queued share behind for the next test.
      NetworkState::GetCurrent().type = NetworkState::ConnectionType::MOBILE_NETWORK;
      VavoDiscovery::SendLanPings(SettingsView(g_main_settings));
      NetworkState::GetCurrent().type = NetworkState::ConnectionType::WIRED_NETWORK;
    });
    SyncWithMessageThread();
    ConnectionPool::Instance().StopCleanupThread();
    MessageThreadTest::TearDown();
    ConnectionPool::Instance().StopCleanupThread();
    ResetGlobalSettingsToDefaults();
  }

  Folder& AddFolder(const PeerID& own, std::shared_ptr<PeersPolicy> policy = nullptr) {
    folders_.push_back(std::make_unique<Folder>(context_, secret_, own, std::move(policy)));
    return *folders_.back();
  }

  // Core thread: an incoming check connection from the address, connected.
  std::pair<TunnelCheckConnection*, FeedPipe*> Incoming(Folder& folder, const SockAddr& from,
                                                        TRANSPORT transport = TRANSPORT::TCP) {
    DataPipe prototype;
    std::shared_ptr<TunnelCheckConnection> connection =
        ConnectionPool::Instance().MakeConnectionInt(new TunnelCheckConnection(prototype, folder.context));
    auto feed = std::make_unique<FeedPipe>(from, transport, true);
    FeedPipe* raw = feed.get();
    feed->Report(DataPipe::State::kConnected);
    std::unique_ptr<DataPipe> lower = std::move(feed);
    EXPECT_TRUE(connection->Accept(lower));
    connections_.push_back(connection);
    return {connection.get(), raw};
  }

  static BencodedDict Connect(const PeerID& from, std::optional<SockAddr> seen = std::nullopt,
                              int encryption_required = 1) {
    BencodedDict message;
    message.SetText("m", "tunnel_connect");
    message.SetText("v", "3.1.2");
    message.SetStringObj("p", IdBytes(from));
    message.SetInt("encryption_required", encryption_required);
    if (seen) message.SetStringObj("a", Compact(*seen));
    return message;
  }

  static BencodedDict Ping(const PeerID& from, const ByteVector& share, std::optional<int> port = std::nullopt,
                           const char* kind = "ping", bool in_list = false) {
    BencodedDict ping;
    ping.SetText("m", kind);
    ping.SetStringObj("peer", IdBytes(from));
    if (port) ping.SetInt("port", *port);
    if (in_list) {
      ping.AddList("shares")->AppendBytes(share);
    } else {
      ping.SetBytes("share", share);
    }
    return ping;
  }

  static VavoPacketContext FromLan(const char* source) {
    VavoPacketContext context;
    context.source = SockAddr::Parse(source);
    context.destination = SockAddr::Parse("192.168.1.255:3838");
    context.kind = VavoPacketKind::kDrumo;
    return context;
  }

  // A tracker reply entry for the id, reached over TCP at the addresses.
  static void AddEntry(BencodedList& peers, const PeerID& id, const std::vector<const char*>& addresses) {
    BencodedDict* entry = peers.AddDict();
    entry->SetStringObj("p", IdBytes(id));
    entry->SetInt("lp", 4000);
    BencodedList* tcp = entry->AddList("tcp_list");
    for (const char* text : addresses) {
      ByteVector bytes;
      SockAddr::Parse(text).AppendCompact(&bytes, false);
      tcp->AppendBytes(bytes);
    }
  }

  FakeClock clock_;
  ScopedLogMask mask_{0x10004001};
  std::shared_ptr<RunContext> context_ = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  std::string secret_;
  const PeerID id_a_ = PeerID::FromString("2000000000000000000000000000000000000A0A");
  const PeerID id_b_ = PeerID::FromString("2000000000000000000000000000000000000B0B");
  const PeerID id_c_ = PeerID::FromString("2000000000000000000000000000000000000C0C");
  std::vector<std::unique_ptr<Folder>> folders_;
  std::vector<std::shared_ptr<TunnelCheckConnection>> connections_;  // core thread
};

TEST_F(VavoDiscoveryTest, TwoFoldersOfOneSecretPairInProcessIntoATunnel) {
  ASSERT_FALSE(secret_.empty());
  CaptureLog log;
  Folder& a = AddFolder(id_a_);
  Folder& b = AddFolder(id_b_);
  OnCore([&] {
    a.settings->SetByIndex<std::string>(kTunnelProtocols, "inproc");
    b.settings->SetByIndex<std::string>(kTunnelProtocols, "inproc");
    a.Start();
    EXPECT_TRUE(a.discovery->peers().empty());
    b.Start();
    ASSERT_EQ(a.discovery->peers().size(), 1u);
    ASSERT_EQ(b.discovery->peers().size(), 1u);
    const SockAddr& at_a = a.discovery->peers()[0]->addresses().front()->address();
    const SockAddr& at_b = b.discovery->peers()[0]->addresses().front()->address();
    // Copies: the address is packed.
    const int family = at_a.family;
    const int port = at_a.port;
    EXPECT_EQ(family, SockAddr::kFamilyInProcess);
    EXPECT_EQ(port, VavoDiscovery::kInProcessPort);
    EXPECT_TRUE(at_a.Equals(at_b));
    // Known again: no second peer.
    EXPECT_EQ(a.discovery->AddKnownHost(at_a), nullptr);
    a.discovery->OnSecondsTick();
    b.discovery->OnSecondsTick();
  });
  ASSERT_TRUE(WaitOnCore([&] {
    return a.discovery->GetPeerTunnel(id_b_) && b.discovery->GetPeerTunnel(id_a_) &&
           a.discovery->GetPeerTunnel(id_b_)->state() == DataPipe::State::kConnected &&
           b.discovery->GetPeerTunnel(id_a_)->state() == DataPipe::State::kConnected;
  })) << ::testing::PrintToString(log.Lines());
  // Each side ends with one peer for the other, holding one INPROC tunnel
  // at the pairing address.
  const auto settled = [](Folder& folder) {
    return folder.discovery->peers().size() == 1 && folder.discovery->peers()[0]->tunnels().size() == 1;
  };
  ASSERT_TRUE(WaitOnCore([&] { return settled(a) && settled(b); }))
      << a.discovery->peers().size() << " " << b.discovery->peers().size();
  OnCore([&] {
    // Further ticks open nothing more beside a live tunnel.
    a.discovery->OnSecondsTick();
    b.discovery->OnSecondsTick();
    for (Folder* folder : {&a, &b}) {
      EXPECT_TRUE(settled(*folder));
      const std::shared_ptr<TunnelConnection> tunnel = folder->discovery->peers()[0]->GetFirstTunnel();
      ASSERT_NE(tunnel, nullptr);
      EXPECT_EQ(tunnel->GetTransport(), TRANSPORT::INPROC);
      const SockAddr remote = tunnel->GetDstAddr();
      const int family = remote.family;
      const int port = remote.port;
      EXPECT_EQ(family, SockAddr::kFamilyInProcess);
      EXPECT_EQ(port, VavoDiscovery::kInProcessPort);
    }
    ASSERT_FALSE(a.owner.found.empty());
    EXPECT_EQ(a.owner.found.back().peer, id_b_);
    EXPECT_EQ(a.owner.found.back().transport, TRANSPORT::INPROC);
    ASSERT_FALSE(b.owner.found.empty());
    EXPECT_EQ(b.owner.found.back().peer, id_a_);
    EXPECT_EQ(b.owner.found.back().transport, TRANSPORT::INPROC);
    // Secret-based folders that both read the data: no certificate name,
    // no encrypted peer.
    for (Folder* folder : {&a, &b}) {
      EXPECT_TRUE(folder->discovery->peers()[0]->certificate_name().empty());
      EXPECT_FALSE(folder->discovery->peers()[0]->encrypted_peer());
    }
    // A's owner goes first: A's records report nothing once its callback
    // is cleared, and A leaves the registry with its discovery.
    a.discovery->SetCallback(nullptr);
    a.discovery.reset();
    EXPECT_TRUE(a.owner.lost.empty());
    EXPECT_EQ(FindFolderKeyByShareId(b.key->GetKeyId()), b.key);
    b.discovery.reset();
    EXPECT_EQ(FindFolderKeyByShareId(b.key->GetKeyId()), nullptr);
  });
}

// The record that stands for a folder holding only the encrypted data (an
// encryption secret of the same share) is marked as an encrypted peer on
// the other side; the folder itself sees its partner unmarked.
TEST_F(VavoDiscoveryTest, InProcessPairingMarksThePeerThatStandsForAnEncryptedReplica) {
  const std::string read_write = VavoSecret::GenerateWithPrefixD().value_or("");
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(read_write);
  ASSERT_NE(secret, nullptr);
  const std::string encryption = secret->GetEncryptionText();
  ASSERT_FALSE(encryption.empty());
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    bool first_sees_encrypted;   // the record in the first folder, for the second
    bool second_sees_encrypted;  // the record in the second folder, for the first
  };
  const Case cases[] = {
      {"both read", read_write, read_write, false, false},
      {"second stores only", read_write, encryption, true, false},
      {"first stores only", encryption, read_write, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    folders_.push_back(std::make_unique<Folder>(context_, c.first, id_a_));
    Folder& first = *folders_.back();
    folders_.push_back(std::make_unique<Folder>(context_, c.second, id_b_));
    Folder& second = *folders_.back();
    ASSERT_EQ(first.key->GetKeyId(), second.key->GetKeyId());
    OnCore([&] {
      first.Start();
      second.Start();
      ASSERT_EQ(first.discovery->peers().size(), 1u);
      ASSERT_EQ(second.discovery->peers().size(), 1u);
      EXPECT_EQ(first.discovery->peers()[0]->encrypted_peer(), c.first_sees_encrypted);
      EXPECT_EQ(second.discovery->peers()[0]->encrypted_peer(), c.second_sees_encrypted);
      EXPECT_TRUE(first.discovery->peers()[0]->certificate_name().empty());
      first.discovery.reset();
      second.discovery.reset();
    });
  }
}

// Two folders of one certificate-managed key (one identity) know each other
// by that identity's certificate name without a handshake.
TEST_F(VavoDiscoveryTest, InProcessPairingOfAManagedFolderNamesTheCertificate) {
  const std::shared_ptr<UserIdentity>& user = TestIdentity(0);
  const auto managed_key = [&](const PeerID& own) {
    std::shared_ptr<X509VavoCertificate> access = IssueTestAccessCertificate(TestRootCertificate(), *user);
    access->SetPrivateKey(user->GetAccessPrivateKey());
    auto key = std::make_shared<ManagedFolderKey>(user, TestRootCertificate(), access);
    key->SetPeerId(own);
    return key;
  };
  Folder& a = AddFolder(id_a_);
  a.key = managed_key(id_a_);
  Folder& b = AddFolder(id_b_);
  b.key = managed_key(id_b_);
  ASSERT_EQ(a.key->GetKeyId(), b.key->GetKeyId());
  OnCore([&] {
    a.Start();
    b.Start();
    for (Folder* folder : {&a, &b}) {
      ASSERT_EQ(folder->discovery->peers().size(), 1u);
      EXPECT_EQ(folder->discovery->peers()[0]->certificate_name(), user->GetId());
      EXPECT_FALSE(folder->discovery->peers()[0]->encrypted_peer());
    }
  });
}

// A certificate context that has finished its handshake with a peer that
// showed the given certificate; nothing passes through it.
class ShownCertificateContext final : public BaseTLSConnectionCtx {
 public:
  explicit ShownCertificateContext(std::shared_ptr<X509VavoCertificate> shown)
      : BaseTLSConnectionCtx(nullptr), shown_(std::move(shown)) {}
  bool IsEstablished() const override { return true; }
  bool Init() override { return true; }
  void Write(std::span<const uint8_t>, EncryptHandlerReturnPipe&) override {}
  bool Input(std::span<const uint8_t>, uint64_t& delivered, EncryptHandlerReturnPipe&) override {
    delivered = 0;
    return false;
  }
  bool Handshake(EncryptHandlerReturnPipe&) override { return true; }
  uint64_t Shutdown(EncryptHandlerReturnPipe&) override { return 0; }
  std::shared_ptr<X509VavoCertificate> GetPeerCertificate() const override { return shown_; }

 private:
  std::shared_ptr<X509VavoCertificate> shown_;
};

class ShownCertificateHandler final : public BaseTLSEncryptHandler {
 public:
  explicit ShownCertificateHandler(std::shared_ptr<X509VavoCertificate> shown) : shown_(std::move(shown)) {
    InstallContext();
  }

 protected:
  std::shared_ptr<BaseTLSConnectionCtx> CreateContext() override {
    return std::make_shared<ShownCertificateContext>(shown_);
  }

 private:
  std::shared_ptr<X509VavoCertificate> shown_;
};

// A certificate-managed folder refuses the request of a device whose access
// the folder's list revoked, by the certificate the device proved; another
// member's request is answered.
TEST_F(VavoDiscoveryTest, ARequestWithARevokedCertificateIsRefused) {
  constexpr int kRevoked = 0;
  constexpr int kMember = 1;
  const std::shared_ptr<AccessACLEntry> revoked = AccessEntry(kRevoked);
  const std::shared_ptr<FolderACL> acl =
      ListOf({AuthorityEntry(TestRootCertificate()), revoked, AccessEntry(kMember)});
  revoked->SetState(ACLEntryState::kRevoked, TestRootSigner(), 0);
  const auto access_of = [](int identity) {
    return IssueTestAccessCertificate(TestRootCertificate(), *TestIdentity(identity));
  };
  const std::shared_ptr<UserIdentity>& own = TestIdentity(kMember);
  std::shared_ptr<X509VavoCertificate> own_access = access_of(kMember);
  own_access->SetPrivateKey(own->GetAccessPrivateKey());
  auto key = std::make_shared<ManagedFolderKey>(own, TestRootCertificate(), own_access);
  key->SetACL(acl);
  key->SetPeerId(id_a_);
  auto pool = std::make_shared<WorkerPool>(1);
  Folder& a = AddFolder(id_a_);
  a.key = key;
  a.context->set_worker_pool(pool);
  struct Case {
    int identity;
    PeerID id;
    bool refused;
  };
  const Case cases[] = {{kRevoked, id_b_, true}, {kMember, id_c_, false}};
  CaptureLog log;
  const SockAddr lan = SockAddr::Parse("192.168.1.5:4000");
  OnCore([&] {
    a.Start();
    a.settings->SetByIndex<std::string>(kTunnelProtocols, "");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.identity);
      DataPipe prototype;
      std::shared_ptr<TunnelCheckConnection> connection =
          ConnectionPool::Instance().MakeConnectionInt(new TunnelCheckConnection(prototype, a.context));
      auto encryption = std::make_unique<EncryptHandlerPipe>(
          a.context, std::make_unique<ShownCertificateHandler>(access_of(c.identity)),
          DataPipeThreadConfig::GetDefaultConfig());
      // What the first exchange writes reaches the feed as it is.
      encryption->SetPassThrough();
      auto feed = std::make_unique<FeedPipe>(lan, TRANSPORT::TCP, true);
      FeedPipe* written = feed.get();
      DataPipe::Attach(*encryption, std::move(feed));
      written->Report(DataPipe::State::kConnected);
      std::unique_ptr<DataPipe> lower = std::move(encryption);
      ASSERT_TRUE(connection->Accept(lower));
      connections_.push_back(connection);
      a.discovery->OnTunnelMessage(connection.get(), Connect(c.id));
      if (c.refused) {
        EXPECT_NE(written->Written().find("4:codei32784e"), std::string::npos) << written->Written();
        EXPECT_EQ(a.discovery->GetPeerTunnel(c.id), nullptr);
      } else {
        EXPECT_NE(written->Written().find("13:tunnel_accept"), std::string::npos) << written->Written();
        EXPECT_NE(a.discovery->GetPeerTunnel(c.id), nullptr);
      }
    }
    connections_.clear();
    a.discovery.reset();
  });
  SyncWithMessageThread();
  EXPECT_TRUE(log.Contains("Access to folder was revoked for peer 2000000000000000000000000000000000000B0B"));
  EXPECT_FALSE(log.Contains("Access to folder was revoked for peer 2000000000000000000000000000000000000C0C"));
}

// "ea" of a tracker reply is this device's IPv4 address as the tracker saw
// it: its port becomes the external port. Any other length is ignored.
TEST_F(VavoDiscoveryTest, TheTrackerSeenPortBecomesTheExternalPort) {
  struct Restore {
    ~Restore() { SetReportedExternalPort(0); }
  } restore;
  Folder& a = AddFolder(id_a_);
  struct Case {
    std::optional<std::string> ea;
    uint16_t port;  // the external port afterwards
  };
  const Case cases[] = {
      {Compact(SockAddr::Parse("203.0.113.9:47001")), 47001},
      {std::nullopt, 47001},
      {Compact(SockAddr::Parse("[2001:db8::9]:5000")), 47001},
      {std::string("\xCB\x00\x71\x09\x13"), 47001},
      {Compact(SockAddr::Parse("198.51.100.1:6881")), 6881},
  };
  const uint64_t replies_before = VavoDiscovery::TrackerRepliesAccepted();
  OnCore([&] {
    a.Start();
    for (const Case& c : cases) {
      BencodedDict reply;
      reply.AddList("peers");
      if (c.ea) reply.SetStringObj("ea", *c.ea);
      a.discovery->OnTrackerMessage(AddressPair(), reply);
      EXPECT_EQ(GetReportedExternalPort(), c.port) << (c.ea ? c.ea->size() : 0);
    }
  });
  // The usage counter "tpr": every peer list taken, empty ones too.
  EXPECT_EQ(VavoDiscovery::TrackerRepliesAccepted() - replies_before, std::size(cases));
}

TEST_F(VavoDiscoveryTest, IncomingRequestsAreRefusedOrAnswered) {
  auto policy = std::make_shared<PeersPolicy>();
  const std::vector<std::string> listed{"2000000000000000000000000000000000000B0B"};
  policy->SetPeers(listed);
  Folder& a = AddFolder(id_a_, policy);
  CaptureLog log;
  const SockAddr lan = SockAddr::Parse("192.168.1.5:4000");
  OnCore([&] {
    a.Start();
    // A transport the folder does not use: the error names it.
    auto [tcp, tcp_feed] = Incoming(a, lan);
    a.discovery->OnTunnelMessage(tcp, Connect(id_b_));
    EXPECT_NE(tcp_feed->Written().find("4:codei32778e"), std::string::npos) << tcp_feed->Written();
    EXPECT_NE(tcp_feed->Written().find("Protocol TCP is disabled"), std::string::npos);
    EXPECT_TRUE(a.discovery->peers().empty());

    a.settings->SetByIndex<std::string>(kTunnelProtocols, "");
    // A device outside the folder's peers policy.
    auto [other, other_feed] = Incoming(a, lan);
    a.discovery->OnTunnelMessage(other, Connect(id_c_));
    EXPECT_NE(other_feed->Written().find("4:codei32779e"), std::string::npos) << other_feed->Written();
    // This device's own id, and a message that is not a request: closed
    // without a word.
    auto [own, own_feed] = Incoming(a, lan);
    a.discovery->OnTunnelMessage(own, Connect(id_a_));
    EXPECT_TRUE(own_feed->Written().empty());
    BencodedDict accept;
    accept.SetText("m", "tunnel_accept");
    accept.SetStringObj("p", IdBytes(id_b_));
    auto [wrong, wrong_feed] = Incoming(a, lan);
    a.discovery->OnTunnelMessage(wrong, accept);
    EXPECT_TRUE(wrong_feed->Written().empty());
    EXPECT_EQ(wrong->state(), DataPipe::State::kClosed);
    EXPECT_TRUE(a.discovery->peers().empty());

    // A listed device: answered, and its tunnel made at once.
    auto [good, good_feed] = Incoming(a, lan);
    a.discovery->OnTunnelMessage(good, Connect(id_b_, lan));
    EXPECT_NE(good_feed->Written().find("13:tunnel_accept"), std::string::npos) << good_feed->Written();
    EXPECT_NE(good_feed->Written().find("19:encryption_requiredi1e"), std::string::npos);
    ASSERT_NE(a.discovery->GetPeerTunnel(id_b_), nullptr);
    EXPECT_EQ(a.discovery->FindPeer(id_b_)->version(), 0x03010002u);
  });
  EXPECT_TRUE(log.Contains("Protocol TCP is disabled"));
  EXPECT_TRUE(log.Contains("Tunnel request from disallowed peer"));
  EXPECT_TRUE(log.Contains("Remote's peerid equals to our peerid"));
}

// A port forwarded back to this device leads one of its own attempts to
// its own listener: the request carries this device's id, and the attempt
// that sent it fails saying so (the close alone would say nothing) and
// leaves that address alone from then on.
TEST_F(VavoDiscoveryTest, ARequestOfThisDevicesOwnIdEndsTheAttemptThatSentIt) {
  g_main_settings.actual_bind_port.store(4000);
  ForgetRememberedOwnAddresses();
  Folder& a = AddFolder(id_a_);
  CaptureLog log;
  const SockAddr forwarded = SockAddr::Parse("198.51.100.7:4000");
  const SockAddr local = SockAddr::Parse("192.168.1.2:51000");
  OnCore([&] {
    a.settings->SetByIndex<std::string>(kTunnelProtocols, "");
    a.Start();
    ASSERT_NE(a.discovery->AddKnownHost(forwarded), nullptr);
    std::shared_ptr<DiscoveryPeer> peer = a.discovery->peers()[0];
    // The attempt, connected from the local address.
    DataPipe prototype;
    std::shared_ptr<TunnelCheckConnection> attempt = ConnectionPool::Instance().MakeConnectionInt(
        new TunnelCheckConnection(prototype, a.context, peer.get(), a.key, peer->peer_id()));
    auto feed = std::make_unique<FeedPipe>(forwarded, TRANSPORT::TCP, false);
    feed->SetAddresses(local, forwarded);
    FeedPipe* attempt_feed = feed.get();
    DataPipe::Attach(*attempt, std::move(feed));
    peer->AddAddress(forwarded, false)->State(TRANSPORT::TCP).outgoing_check = attempt;
    attempt_feed->Report(DataPipe::State::kConnected);

    // Its request arrives at this same discovery.
    auto [incoming, incoming_feed] = Incoming(a, local);
    a.discovery->OnTunnelMessage(incoming, Connect(id_a_, forwarded));
    EXPECT_TRUE(incoming_feed->Written().empty()) << "closed without a word, as the wire wants";
    EXPECT_EQ(incoming->state(), DataPipe::State::kClosed);
    EXPECT_EQ(attempt->state(), DataPipe::State::kClosed);
    PeerAddr& entry = *peer->AddAddress(forwarded, false);
    EXPECT_FALSE(entry.State(TRANSPORT::TCP).outgoing_check);
    EXPECT_TRUE(entry.IsExpired()) << "no more attempts there";
    EXPECT_TRUE(IsOwnAddress(forwarded, context_->main_settings()));
    BencodedDict dump;
    peer->DumpLog(dump);
    const BencodedDict* out = dump.GetDictConst("198.51.100.7:4000")->GetDictConst("TCP")->GetDictConst("out");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetString("error"), "SE_NET_PEER_DISALLOWED");

    // Known hosts at this device's own addresses make no peer, and say so
    // once.
    EXPECT_EQ(a.discovery->AddKnownHost(SockAddr::Parse("127.0.0.1:4000")), nullptr);
    EXPECT_EQ(a.discovery->AddKnownHost(SockAddr::Parse("127.0.0.1:4000")), nullptr);
    EXPECT_EQ(a.discovery->peers().size(), 1u);
  });
  EXPECT_TRUE(log.Contains("Remote's peerid equals to our peerid"));
  EXPECT_TRUE(log.Contains("198.51.100.7:4000/TCP - error: SE_NET_PEER_DISALLOWED VavoDiscovery error: connected to "
                           "this device itself enc: "))
      << ::testing::PrintToString(log.Lines());
  EXPECT_FALSE(log.Contains("SE_NO_ERROR"));
  size_t skipped = 0;
  for (const std::string& line : log.Lines()) {
    if (line.find("Known host 127.0.0.1:4000 is this device's own address, skipped") != std::string::npos) ++skipped;
  }
  EXPECT_EQ(skipped, 1u);
  ForgetRememberedOwnAddresses();
}

TEST_F(VavoDiscoveryTest, DataRunsPlainOnlyBetweenTwoLocalEndsThatBothAgree) {
  const SockAddr local = SockAddr::Parse("192.168.1.5:4000");
  const SockAddr public_address = SockAddr::Parse("203.0.113.7:4000");
  struct Case {
    SockAddr seen;
    SockAddr remote;
    int encryption_required;
    bool lan_encrypt_data;
    TRANSPORT transport;
    bool plain;
  };
  const Case cases[] = {
      {local, local, 0, false, TRANSPORT::TCP, true},
      {public_address, local, 0, false, TRANSPORT::TCP, false},
      {local, public_address, 0, false, TRANSPORT::TCP, false},
      {local, local, 1, false, TRANSPORT::TCP, false},
      {local, local, 0, true, TRANSPORT::TCP, false},
      // A relay server is a third party, however local its address.
      {local, local, 0, false, TRANSPORT::RELAY, false},
  };
  Folder& a = AddFolder(id_a_);
  OnCore([&] {
    a.Start();
    a.settings->SetByIndex<std::string>(kTunnelProtocols, "");
    int n = 0;
    for (const Case& c : cases) {
      a.settings->SetByIndex<bool>(kLanEncryptData, c.lan_encrypt_data);
      const PeerID id = NumberedId(++n);
      auto [connection, feed] = Incoming(a, c.remote, c.transport);
      a.discovery->OnTunnelMessage(connection, Connect(id, c.seen, c.encryption_required));
      const std::string expected = c.plain ? "19:encryption_requiredi0e" : "19:encryption_requiredi1e";
      EXPECT_NE(feed->Written().find(expected), std::string::npos) << "case " << n << ": " << feed->Written();
      // The seen address stays the one the remote named.
      if (!c.plain) {
        ASSERT_NE(a.discovery->GetPeerTunnel(id), nullptr) << "case " << n;
      }
    }
  });
  // A discovery that requires encryption never agrees, whatever both
  // ends would allow.
  Folder& b = AddFolder(id_b_);
  OnCore([&] {
    b.discovery_settings->RequireEncryption();
    b.Start();
    b.settings->SetByIndex<std::string>(kTunnelProtocols, "");
    b.settings->SetByIndex<bool>(kLanEncryptData, false);
    const PeerID id = NumberedId(100);
    auto [connection, feed] = Incoming(b, local);
    b.discovery->OnTunnelMessage(connection, Connect(id, local, 0));
    EXPECT_NE(feed->Written().find("19:encryption_requiredi1e"), std::string::npos) << feed->Written();
    EXPECT_NE(b.discovery->GetPeerTunnel(id), nullptr);
  });
}

TEST_F(VavoDiscoveryTest, AFullTableRefusesRequestsButTakesAPing) {
  Folder& a = AddFolder(id_a_);
  g_main_settings.transfer_peers_limit.store(2);
  CaptureLog log;
  OnCore([&] {
    a.Start();
    a.settings->SetByIndex<std::string>(kTunnelProtocols, "");
    a.discovery->AddPeer(SockAddr::Parse("10.0.0.1:1"), NumberedId(1));
    a.discovery->AddPeer(SockAddr::Parse("10.0.0.2:1"), NumberedId(2));
    ASSERT_EQ(a.discovery->peers().size(), 2u);
    auto [connection, feed] = Incoming(a, SockAddr::Parse("192.168.1.5:4000"));
    a.discovery->OnTunnelMessage(connection, Connect(id_b_));
    EXPECT_TRUE(feed->Written().empty());
    EXPECT_EQ(a.discovery->peers().size(), 2u);
    a.settings->SetByIndex<std::string>(kTunnelProtocols, "utp");
    EXPECT_TRUE(VavoDiscovery::DispatchLanPacket(Ping(id_c_, a.key->GetKeyId()), FromLan("192.168.1.9:3838")));
    EXPECT_EQ(a.discovery->peers().size(), 3u);
    // Above the limit now: the next new device's ping is skipped.
    EXPECT_TRUE(VavoDiscovery::DispatchLanPacket(Ping(id_b_, a.key->GetKeyId()), FromLan("192.168.1.8:3838")));
    EXPECT_EQ(a.discovery->peers().size(), 3u);
  });
  EXPECT_TRUE(log.Contains("]: Peers limit reached"));
  EXPECT_TRUE(log.Contains("Max peers reached, skipping ping from peer 192.168.1.8:3838"));
}

TEST_F(VavoDiscoveryTest, PingsAddPeersAtTheirAddresses) {
  Folder& a = AddFolder(id_a_);
  CaptureLog log;
  const uint64_t pings_before = VavoDiscovery::LanPingsAccepted();
  OnCore([&] {
    a.Start();
    const ByteVector share = a.key->GetKeyId();
    // "port" 0 or none keeps the source port; a positive one replaces it.
    EXPECT_TRUE(a.discovery->OnLanPacket(Ping(NumberedId(1), share, 0), FromLan("192.168.1.10:3838")));
    EXPECT_TRUE(a.discovery->OnLanPacket(Ping(NumberedId(2), share), FromLan("192.168.1.11:3838")));
    EXPECT_TRUE(a.discovery->OnLanPacket(Ping(NumberedId(3), share, 5000, "ping", true), FromLan("192.168.1.12:3838")));
    ASSERT_EQ(a.discovery->peers().size(), 3u);
    EXPECT_TRUE(a.discovery->FindPeer(NumberedId(1))->addresses().front()->address().Equals(
        SockAddr::Parse("192.168.1.10:3838")));
    EXPECT_TRUE(a.discovery->FindPeer(NumberedId(2))->addresses().front()->address().Equals(
        SockAddr::Parse("192.168.1.11:3838")));
    EXPECT_TRUE(a.discovery->FindPeer(NumberedId(3))->addresses().front()->address().Equals(
        SockAddr::Parse("192.168.1.12:5000")));
    EXPECT_EQ(a.discovery->FindPeer(NumberedId(1))->version(), 0x02050000u);
    // Not pings, or not for this share, or from this device: nothing.
    EXPECT_FALSE(a.discovery->OnLanPacket(Ping(NumberedId(4), share, 0, "pings"), FromLan("192.168.1.13:1")));
    EXPECT_FALSE(a.discovery->OnLanPacket(Ping(NumberedId(4), share, 0, "pin"), FromLan("192.168.1.13:1")));
    EXPECT_FALSE(a.discovery->OnLanPacket(Ping(NumberedId(4), ByteVector(share.size(), 7)), FromLan("192.168.1.13:1")));
    EXPECT_TRUE(a.discovery->OnLanPacket(Ping(id_a_, share), FromLan("192.168.1.13:1")));
    EXPECT_EQ(a.discovery->peers().size(), 3u);
    // This device's own ping goes without a word.
    EXPECT_FALSE(log.Contains("192.168.1.13"));
    EXPECT_FALSE(log.Contains("0A0A)"));
    // The relay-only debug feature ignores every ping.
    CreateDebugOptions()->features_mask.store(kFeatureRelayOnly);
    EXPECT_FALSE(a.discovery->OnLanPacket(Ping(NumberedId(5), share), FromLan("192.168.1.14:1")));
    CreateDebugOptions()->features_mask.store(0);
    // A new device at a listed address replaces the record there.
    EXPECT_TRUE(a.discovery->OnLanPacket(Ping(NumberedId(6), share), FromLan("192.168.1.10:3838")));
    EXPECT_EQ(a.discovery->FindPeer(NumberedId(1)), nullptr);
    EXPECT_NE(a.discovery->FindPeer(NumberedId(6)), nullptr);
    EXPECT_EQ(a.discovery->peers().size(), 3u);
  });
  // The usage counter "ppr": the pings of other devices taken.
  EXPECT_EQ(VavoDiscovery::LanPingsAccepted() - pings_before, 4u);
}

// A device the folder's access list withdrew leaves the table, and its loss
// is told once, not again when its record goes.
TEST_F(VavoDiscoveryTest, ARemovedPeerIsToldLostOnceAndLeavesTheTable) {
  Folder& a = AddFolder(id_a_);
  OnCore([&] {
    a.Start();
    const ByteVector share = a.key->GetKeyId();
    EXPECT_TRUE(a.discovery->OnLanPacket(Ping(NumberedId(1), share), FromLan("192.168.1.10:3838")));
    EXPECT_TRUE(a.discovery->OnLanPacket(Ping(NumberedId(2), share), FromLan("192.168.1.11:3838")));
    ASSERT_EQ(a.discovery->peers().size(), 2u);
    a.discovery->RemovePeer(NumberedId(1));
    EXPECT_EQ(a.discovery->FindPeer(NumberedId(1)), nullptr);
    ASSERT_EQ(a.discovery->peers().size(), 1u);
    EXPECT_EQ(a.discovery->peers()[0]->peer_id(), NumberedId(2));
    EXPECT_EQ(a.owner.lost, std::vector<PeerID>{NumberedId(1)});
    // An id the table does not hold changes nothing.
    a.discovery->RemovePeer(NumberedId(1));
    a.discovery->RemovePeer(NumberedId(9));
    EXPECT_EQ(a.discovery->peers().size(), 1u);
    EXPECT_EQ(a.owner.lost.size(), 1u);
  });
}

TEST_F(VavoDiscoveryTest, AnUnauthenticatedPingLeavesAPeerWithATunnel) {
  Folder& a = AddFolder(id_a_);
  const SockAddr lan = SockAddr::Parse("192.168.1.5:4000");
  OnCore([&] {
    a.Start();
    a.settings->SetByIndex<std::string>(kTunnelProtocols, "");
    auto [connection, feed] = Incoming(a, lan);
    a.discovery->OnTunnelMessage(connection, Connect(id_b_, lan));
    ASSERT_NE(a.discovery->GetPeerTunnel(id_b_), nullptr);
    a.discovery->FindPeer(id_b_)->AddAddress(lan, true);
    a.settings->SetByIndex<std::string>(kTunnelProtocols, "utp");
    EXPECT_TRUE(a.discovery->OnLanPacket(Ping(id_c_, a.key->GetKeyId()), FromLan("192.168.1.5:4000")));
    EXPECT_NE(a.discovery->FindPeer(id_b_), nullptr);
    EXPECT_NE(a.discovery->FindPeer(id_c_), nullptr);
  });
}

TEST_F(VavoDiscoveryTest, AFolderIsQueuedForPingsOnThreeTicksAfterEachReset) {
  Folder& a = AddFolder(id_a_);
  OnCore([&] {
    a.Start();
    for (int tick = 1; tick <= 5; ++tick) {
      a.discovery->OnSecondsTick();
      EXPECT_EQ(VavoDiscovery::QueuedPingCount(), 1u) << tick;
    }
    EXPECT_EQ(a.discovery->ping_counter(), 4u);
    VavoDiscovery::ResetPingCounters();
    EXPECT_EQ(a.discovery->ping_counter(), 0u);
    // Off a LAN the queue is emptied without a send.
    NetworkState::GetCurrent().type = NetworkState::ConnectionType::MOBILE_NETWORK;
    VavoDiscovery::SendLanPings(SettingsView(g_main_settings));
    EXPECT_EQ(VavoDiscovery::QueuedPingCount(), 0u);
    a.discovery->OnSecondsTick();
    EXPECT_EQ(VavoDiscovery::QueuedPingCount(), 0u);
    NetworkState::GetCurrent().type = NetworkState::ConnectionType::WIRED_NETWORK;
    a.discovery->OnSecondsTick();
    EXPECT_EQ(VavoDiscovery::QueuedPingCount(), 1u);
  });
}

TEST_F(VavoDiscoveryTest, TrackerRepliesFillTheTableWithinTheLimit) {
  Folder& a = AddFolder(id_a_);
  CaptureLog log;
  OnCore([&] {
    a.Start();
    const AddressPair tracker;
    // 60 new peers and a limit of 50: the last 10 are dropped.
    BencodedDict sixty;
    BencodedList* peers = sixty.AddList("peers");
    for (int i = 0; i < 60; ++i) AddEntry(*peers, NumberedId(100 + i), {"198.51.100.1"});
    a.discovery->OnTrackerMessage(tracker, sixty);
    ASSERT_EQ(a.discovery->peers().size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(a.discovery->peers()[i]->peer_id(), NumberedId(100 + i));
  });
  EXPECT_TRUE(log.Contains("Got list of 60 peers"));
}

TEST_F(VavoDiscoveryTest, ATrackerReplyRemovesRandomOldPeersToMakeRoom) {
  Folder& a = AddFolder(id_a_);
  OnCore([&] {
    a.Start();
    const AddressPair tracker;
    BencodedDict old_reply;
    BencodedList* old_peers = old_reply.AddList("peers");
    for (int i = 0; i < 30; ++i) AddEntry(*old_peers, NumberedId(i), {"198.51.100.2"});
    a.discovery->OnTrackerMessage(tracker, old_reply);
    ASSERT_EQ(a.discovery->peers().size(), 30u);
    BencodedDict reply;
    BencodedList* peers = reply.AddList("peers");
    for (int i = 0; i < 40; ++i) AddEntry(*peers, NumberedId(1000 + i), {"198.51.100.3"});
    a.discovery->OnTrackerMessage(tracker, reply);
    ASSERT_EQ(a.discovery->peers().size(), 50u);
    // Ten old ones stay in front, the reply follows in its order.
    for (int i = 0; i < 10; ++i) EXPECT_LT(a.discovery->peers()[i]->peer_id().ShortId(), 30);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(a.discovery->peers()[10 + i]->peer_id(), NumberedId(1000 + i));
  });
}

TEST_F(VavoDiscoveryTest, TrackerAddressesThatReachNoOneAreNotAdded) {
  Folder& a = AddFolder(id_a_);
  OnCore([&] {
    a.Start();
    BencodedDict reply;
    BencodedList* peers = reply.AddList("peers");
    AddEntry(*peers, NumberedId(1), {"127.0.0.1", "0.0.0.0", "198.51.100.4"});
    AddEntry(*peers, NumberedId(2), {"127.0.0.1"});
    AddEntry(*peers, id_a_, {"198.51.100.5"});
    peers->AddDict()->SetStringObj("p", "short");
    a.discovery->OnTrackerMessage(AddressPair(), reply);
    ASSERT_EQ(a.discovery->peers().size(), 2u);
    const auto& addresses = a.discovery->FindPeer(NumberedId(1))->addresses();
    ASSERT_EQ(addresses.size(), 1u);
    EXPECT_TRUE(addresses.front()->address().Equals(SockAddr::Parse("198.51.100.4:4000")));
    EXPECT_TRUE(a.discovery->FindPeer(NumberedId(2))->addresses().empty());
  });
}

TEST_F(VavoDiscoveryTest, OpeningAStreamNeedsAPeerWithATunnel) {
  Folder& a = AddFolder(id_a_);
  CaptureLog log;
  OnCore([&] {
    a.Start();
    a.discovery->AddPeer(SockAddr::Parse("10.0.0.1:1"), id_b_);
    auto socket = std::make_shared<TunnelledSocket>(*a.settings);
    EXPECT_FALSE(a.discovery->OpenTunneledConnection(id_c_, socket));
    EXPECT_FALSE(a.discovery->OpenTunneledConnection(id_b_, socket));
  });
  EXPECT_TRUE(log.Contains("Failed to open tunneled connection to peer[0C0C]: peer hasn't been found"));
  EXPECT_TRUE(log.Contains("Failed to open tunneled connection to peer[0B0B]: there are no tunnels"));
}

}  // namespace vavo_discovery_test
}  // namespace zuza
