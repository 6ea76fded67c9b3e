// Discovered peers on the real core message thread with a fake clock: two
// peers of one folder paired over in-process connections, and peers whose
// check connections stand on a feed pipe that the test answers for the
// remote device (what the peer writes is kept, replies come up from it).
// The datagram transports (uTP and the like) fail at once here, where no
// UDP socket manager runs, which shows every attempt the peer makes.

#include "discovery/discovery_peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/strfmt.h"
#include "base/string.h"
#include "codec/benc_dict.h"
#include "core/message_thread.h"
#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "discovery/discovery_settings.h"
#include "discovery/relay_connection.h"
#include "discovery/tunnel_check_connection.h"
#include "discovery/tunnel_connection.h"
#include "discovery/tunnel_packet_header.h"
#include "discovery/tunnelled_socket.h"
#include "discovery/vavo_discovery_callback.h"
#include "settings/settings_view.h"
#include "support/global_settings_defaults.h"
#include "folder_config/folder_config.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "net/connection_pool.h"
#include "net/feed_pipe.h"
#include "net/in_proc_stack.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace discovery_peer_test {

std::string Be32(uint32_t n) {
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
}

std::string Frame(const BencodedDict& message) {
  const ByteVector bytes = message.Encode();
  return Be32(static_cast<uint32_t>(bytes.size())) + std::string(bytes.begin(), bytes.end());
}

// A tunnel packet as a peer of 3.1.2 sends it.
std::string Packet(TunnelPacketKind kind, uint32_t id, std::string_view payload = {}) {
  ArenaSpan header = TunnelPacketHeader::Make(true, kind, id, static_cast<uint32_t>(payload.size()))->ToSpan();
  std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
  header.Release();
  return bytes + std::string(payload);
}

std::string IdBytes(const PeerID& id) { return std::string(id.bytes().begin(), id.bytes().end()); }

SockAddr InProcess() {
  SockAddr address;
  address.family = SockAddr::kFamilyInProcess;
  for (int i = 0; i < 16; ++i) address.address[i] = static_cast<uint8_t>(0x90 + i);
  address.port = 8888;
  return address;
}

// A FeedPipe whose stack, as every real transport's bottom layer does, goes
// only once the core thread, which feeds this pipe, is past the call it was
// in: an error raised here can make the owner let go of the stack inside
// that call, which then still runs on this pipe.
class CoreFeedPipe final : public FeedPipe {
 public:
  using FeedPipe::FeedPipe;

  void StopStackWorkers(StopList& stop_list, Stack& stack) override {
    auto passed = std::make_shared<std::promise<void>>();
    std::shared_future<void> done = passed->get_future().share();
    // A message refused or dropped breaks the promise, which ends the wait too.
    PostCallbackToMessageThread([passed] { passed->set_value(); });
    stack.Append([&stack, done] {
      if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) stack.RemoveTop();
    });
    DataPipe::StopStackWorkers(stop_list, stack);
  }
};

// The owner's events; core thread only.
class RecordingOwner : public VavoDiscoveryCallback {
 public:
  struct Found {
    PeerID peer;
    SockAddr address;
    TRANSPORT transport;
  };
  struct Error {
    TRANSPORT transport;
    VAVO_ERROR code;
  };

  void OnPeerFound(const PeerID& peer, const SockAddr& address, TRANSPORT transport, uint32_t, const ByteVector&,
                   bool) override {
    found.push_back({peer, address, transport});
  }
  void OnPeerLost(const PeerID& peer) override { lost.push_back(peer); }
  void OnConnectionError(const PeerID&, const SockAddr&, TRANSPORT transport, VAVO_ERROR code,
                         std::string_view) override {
    errors.push_back({transport, code});
  }
  void OnIncomingConnection(const PeerID&, std::shared_ptr<TunnelledSocket> socket) override {
    sockets.push_back(std::move(socket));
  }

  std::vector<TRANSPORT> ErrorTransports() const {
    std::vector<TRANSPORT> transports;
    for (const Error& error : errors) transports.push_back(error.transport);
    return transports;
  }

  std::vector<Found> found;
  std::vector<PeerID> lost;
  std::vector<Error> errors;
  std::vector<std::shared_ptr<TunnelledSocket>> sockets;
};

// One folder on one device: its store, key, discovery settings and owner.
struct Side {
  Side(const std::shared_ptr<RunContext>& global, const std::string& secret, const PeerID& own) {
    folder = std::make_shared<TransferSettings>(global->settings());
    folder->SetByIndex<bool>(kFolderDefaultsUseRelay, false);
    context = MakeRunContext(*global);
    context->set_settings(folder);
    key = UnmanagedFolderKey::Create(secret);
    key->SetPeerId(own);
    settings = std::make_unique<DiscoverySettings>(folder, nullptr, global->main_settings());
  }

  std::shared_ptr<DiscoveryPeer> MakePeer(const PeerID& remote) {
    return std::make_shared<DiscoveryPeer>(context, remote, key, &owner, settings.get());
  }

  std::shared_ptr<TransferSettings> folder;
  std::shared_ptr<RunContext> context;
  std::shared_ptr<FolderKey> key;
  std::unique_ptr<DiscoverySettings> settings;
  RecordingOwner owner;
};

// Core thread: an incoming connection from the address whose exchange named
// seen as the address it reached, made a tunnel at once.
std::shared_ptr<TunnelConnection> AcceptTunnel(Side& side, DiscoveryPeer& peer, const SockAddr& from,
                                               const SockAddr& seen) {
  DataPipe prototype;
  std::shared_ptr<TunnelCheckConnection> connection =
      ConnectionPool::Instance().MakeConnectionInt(new TunnelCheckConnection(prototype, side.context));
  auto feed = std::make_unique<CoreFeedPipe>(from, TRANSPORT::TCP, true);
  feed->Report(DataPipe::State::kConnected);
  std::unique_ptr<DataPipe> lower = std::move(feed);
  EXPECT_TRUE(connection->Accept(lower));
  return peer.MakeTunnel(connection.get(), 200, seen);
}

class DiscoveryPeerTest : public MessageThreadTest {
 protected:
  DiscoveryPeerTest() {
    ResetGlobalSettingsToDefaults();
    RefreshClockCache();
    secret_ = VavoSecret::GenerateReadWrite().value_or("");
    a_.emplace(context_, secret_, id_a_);
    b_.emplace(context_, secret_, id_b_);
  }

  void TearDown() override {
    OnCore([this] {
      peers_.clear();
    });
    // Stacks released on the core thread are torn down with its help.
    SyncWithMessageThread();
    ConnectionPool::Instance().StopCleanupThread();
    MessageThreadTest::TearDown();
    ConnectionPool::Instance().StopCleanupThread();
  }

  std::shared_ptr<DiscoveryPeer>& Keep(std::shared_ptr<DiscoveryPeer> peer) {
    peers_.push_back(std::move(peer));
    return peers_.back();
  }

  void AdvanceSeconds(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
  }

  // Core thread: an outgoing check connection of the peer to the address
  // over the transport, on a feed pipe, held by the address's state as an
  // attempt in progress; it reports connected (the peer sends
  // tunnel_connect).
  CoreFeedPipe* StartAttempt(Side& side, DiscoveryPeer& peer, const SockAddr& address, TRANSPORT transport) {
    DataPipe prototype;
    std::shared_ptr<TunnelCheckConnection> connection = ConnectionPool::Instance().MakeConnectionInt(
        new TunnelCheckConnection(prototype, side.context, &peer, side.key, peer.peer_id()));
    auto feed = std::make_unique<CoreFeedPipe>(address, transport, false);
    CoreFeedPipe* raw = feed.get();
    DataPipe::Attach(*connection, std::move(feed));
    peer.AddAddress(address, false)->State(transport).outgoing_check = connection;
    raw->Report(DataPipe::State::kConnected);
    return raw;
  }

  static BencodedDict Reply(const char* kind, const PeerID& id, std::optional<int> ifp = std::nullopt) {
    return Reply(kind, IdBytes(id), ifp);
  }
  static BencodedDict Reply(const char* kind, const std::string& id, std::optional<int> ifp = std::nullopt) {
    BencodedDict message;
    message.SetText("m", kind);
    message.SetText("v", "3.1.2");
    message.SetStringObj("p", id);
    message.SetInt("encryption_required", 1);
    if (ifp) message.SetInt("ifp", *ifp);
    return message;
  }

  // Core thread: a whole outgoing exchange that ends in a tunnel.
  std::shared_ptr<TunnelConnection> Connect(Side& side, DiscoveryPeer& peer, const SockAddr& address,
                                            int remote_ifp = 100) {
    CoreFeedPipe* feed = StartAttempt(side, peer, address, TRANSPORT::TCP);
    feed->Deliver(Frame(Reply("tunnel_accept", peer.peer_id(), remote_ifp)));
    return peer.AddAddress(address, false)->State(TRANSPORT::TCP).tunnel;
  }

  FakeClock clock_;
  ScopedLogMask mask_{0x10004001};
  std::shared_ptr<RunContext> context_ = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  std::string secret_;
  const PeerID id_a_ = PeerID::FromString("2000000000000000000000000000000000000A0A");
  const PeerID id_b_ = PeerID::FromString("2000000000000000000000000000000000000B0B");
  std::optional<Side> a_;
  std::optional<Side> b_;
  std::vector<std::shared_ptr<DiscoveryPeer>> peers_;  // core thread
};

TEST_F(DiscoveryPeerTest, TwoFoldersOfOneProcessPairInProcessLearnEachOthersIdsAndCarryStreams) {
  ASSERT_FALSE(secret_.empty());
  CaptureLog log;
  DiscoveryPeer* a = nullptr;
  DiscoveryPeer* b = nullptr;
  OnCore([&] {
    a_->folder->SetByIndex<std::string>(kTunnelProtocols, "inproc");
    b_->folder->SetByIndex<std::string>(kTunnelProtocols, "inproc");
    a = Keep(a_->MakePeer(PeerID())).get();
    b = Keep(b_->MakePeer(PeerID())).get();
    a->AddAddress(InProcess(), true);
    b->AddAddress(InProcess(), true);
    a->CheckConnections();
    b->CheckConnections();
  });
  ASSERT_TRUE(WaitOnCore([&] {
    return a->tunnels().size() == 1 && b->tunnels().size() == 1 &&
           a->GetFirstTunnel()->state() == DataPipe::State::kConnected &&
           b->GetFirstTunnel()->state() == DataPipe::State::kConnected;
  })) << ::testing::PrintToString(log.Lines());
  OnCore([&] {
    EXPECT_EQ(a->peer_id(), id_b_);
    EXPECT_EQ(b->peer_id(), id_a_);
    EXPECT_EQ(a->version(), 0x03010002u);
    ASSERT_EQ(a_->owner.found.size(), 1u);
    EXPECT_EQ(a_->owner.found[0].peer, id_b_);
    EXPECT_EQ(a_->owner.found[0].transport, TRANSPORT::INPROC);
    ASSERT_EQ(b_->owner.found.size(), 1u);
    EXPECT_EQ(b_->owner.found[0].peer, id_a_);
    // A stream opened through A's tunnel reaches B's owner with its data.
    auto socket = std::make_shared<TunnelledSocket>(*a_->folder);
    a->GetFirstTunnel()->OpenSocket(socket);
    ArenaSpan span = socket->AllocSpan(5);
    std::memcpy(span.data(), "hello", 5);
    EXPECT_TRUE(socket->Send(std::move(span)));
  });
  ASSERT_TRUE(WaitOnCore([&] { return b_->owner.sockets.size() == 1; }));
  OnCore([&] {
    EXPECT_EQ(b_->owner.sockets[0]->receive_queue().bytes(), 5u);
    EXPECT_TRUE(a_->owner.errors.empty());
    EXPECT_TRUE(b_->owner.errors.empty());
    EXPECT_EQ(a->GetFirstTunnel()->state(), DataPipe::State::kConnected);
    EXPECT_EQ(b->GetFirstTunnel()->state(), DataPipe::State::kConnected);
  });
  EXPECT_TRUE(log.Contains("Got tunnel["));
  EXPECT_TRUE(log.Contains("best tunnel now is ["));

  // A's connection fails under its tunnel: A loses its last tunnel, tells
  // its owner of the error and of the lost device, and may try again at once.
  OnCore([&] {
    DataPipe* bottom = a->GetFirstTunnel().get();
    while (bottom->lower()) bottom = bottom->lower();
    DataPipeError cut;
    cut.InitWithText(VAVO_ERROR::SE_NET_STREAM_ERROR, "InProcPipe", "cut");
    bottom->RaiseError(cut);
    EXPECT_TRUE(a->tunnels().empty());
    ASSERT_EQ(a_->owner.lost.size(), 1u);
    EXPECT_EQ(a_->owner.lost[0], id_b_);
    ASSERT_EQ(a_->owner.errors.size(), 1u);
    EXPECT_EQ(a_->owner.errors[0].transport, TRANSPORT::INPROC);
    EXPECT_EQ(a_->owner.errors[0].code, VAVO_ERROR::SE_NET_STREAM_ERROR);
    const TransportState& state = a->AddAddress(InProcess(), false)->State(TRANSPORT::INPROC);
    EXPECT_FALSE(state.tunnel);
    EXPECT_EQ(state.attempts, 0u);
    EXPECT_EQ(state.last_attempt, 0);
    EXPECT_FALSE(a->IsExpired());
    // B's record goes with its tunnel: its owner hears of it once.
    EXPECT_TRUE(b_->owner.lost.empty());
    peers_.erase(peers_.begin() + 1);
    ASSERT_EQ(b_->owner.lost.size(), 1u);
    EXPECT_EQ(b_->owner.lost[0], id_a_);
  });
  EXPECT_TRUE(log.Contains("Lost best tunnel["));
}

TEST_F(DiscoveryPeerTest, AttemptsArePacedUsedUpAndTheAddressExpires) {
  CaptureLog log;
  const SockAddr address = SockAddr::Parse("192.168.1.5:3000");
  DiscoveryPeer* peer = nullptr;
  OnCore([&] {
    a_->folder->SetByIndex<std::string>(kTunnelProtocols, "utp");
    peer = Keep(a_->MakePeer(id_b_)).get();
    peer->AddAddress(address, true);
    peer->CheckConnections();
  });
  const auto errors = [&] {
    size_t n = 0;
    OnCore([&] { n = a_->owner.errors.size(); });
    return n;
  };
  // No UDP socket manager runs: each uTP attempt fails at once and is
  // reported.
  EXPECT_EQ(errors(), 1u);
  for (size_t attempt = 2; attempt <= 4; ++attempt) {
    AdvanceSeconds(9);
    OnCore([&] { peer->CheckConnections(); });
    EXPECT_EQ(errors(), attempt - 1) << "an attempt within 10 s of the last";
    AdvanceSeconds(1);
    OnCore([&] { peer->CheckConnections(); });
    EXPECT_EQ(errors(), attempt);
  }
  OnCore([&] {
    for (const RecordingOwner::Error& error : a_->owner.errors) {
      EXPECT_EQ(error.transport, TRANSPORT::uTP);
      EXPECT_EQ(error.code, VAVO_ERROR::SE_NET_PROTOCOL_DISABLED);
    }
    // Refused transports are recorded, not reported.
    BencodedDict dump;
    peer->DumpLog(dump);
    const BencodedDict* entry = dump.GetDictConst("192.168.1.5:3000");
    ASSERT_NE(entry, nullptr);
    const BencodedDict* tcp = entry->GetDictConst("TCP");
    ASSERT_NE(tcp, nullptr);
    ASSERT_NE(tcp->GetDictConst("out"), nullptr);
    EXPECT_EQ(tcp->GetDictConst("out")->GetString("msg"), "Disabled");
    EXPECT_EQ(tcp->GetDictConst("out")->GetString("error"), "SE_NET_PROTOCOL_DISABLED");
    EXPECT_TRUE(peer->IsExpired());
  });
  AdvanceSeconds(10);
  OnCore([&] { peer->CheckConnections(); });
  EXPECT_EQ(errors(), 4u);
  EXPECT_TRUE(log.Contains("Removing address 192.168.1.5:3000"));
  OnCore([&] { EXPECT_TRUE(peer->addresses().empty()); });

  // Fresh evidence of the address (a ping) gives four more attempts.
  OnCore([&] {
    peer->AddAddress(address, true);
    EXPECT_FALSE(peer->IsExpired());
    peer->CheckConnections();
  });
  EXPECT_EQ(errors(), 5u);
}

TEST_F(DiscoveryPeerTest, TheFirstExchangeNamesThisDeviceAndTheAddressItReached) {
  OnCore([&] {
    a_->folder->SetByIndex<bool>(kLanEncryptData, false);
    DiscoveryPeer& peer = *Keep(a_->MakePeer(id_b_));
    CoreFeedPipe* feed = StartAttempt(*a_, peer, SockAddr::Parse("192.168.1.5:3000"), TRANSPORT::TCP);
    ASSERT_EQ(feed->writes.size(), 1u);
    BencodedDict expected;
    expected.SetText("m", "tunnel_connect");
    expected.SetText("v", "3.1.2");
    expected.SetStringObj("p", IdBytes(id_a_));
    expected.SetInt("ifp", 100);
    expected.SetInt("encryption_required", 0);
    expected.SetStringObj("a", std::string("\xc0\xa8\x01\x05\x0b\xb8", 6));
    EXPECT_EQ(feed->writes[0], Frame(expected));

    // A discovery that requires encryption asks for it on a LAN all the same.
    b_->folder->SetByIndex<bool>(kLanEncryptData, false);
    b_->settings->RequireEncryption();
    DiscoveryPeer& other = *Keep(b_->MakePeer(id_a_));
    CoreFeedPipe* asking = StartAttempt(*b_, other, SockAddr::Parse("192.168.1.5:3000"), TRANSPORT::TCP);
    ASSERT_EQ(asking->writes.size(), 1u);
    EXPECT_NE(asking->writes[0].find("19:encryption_requiredi1e"), std::string::npos);
  });
}

TEST_F(DiscoveryPeerTest, AnExchangeThroughARelayAsksForEncryptionWhateverTheLanSetting) {
  OnCore([&] {
    a_->folder->SetByIndex<bool>(kLanEncryptData, false);
    DiscoveryPeer& peer = *Keep(a_->MakePeer(id_b_));
    CoreFeedPipe* feed = StartAttempt(*a_, peer, SockAddr::Parse("192.168.1.5:3000"), TRANSPORT::RELAY);
    ASSERT_EQ(feed->writes.size(), 1u);
    EXPECT_NE(feed->writes[0].find("19:encryption_requiredi1e"), std::string::npos) << feed->writes[0];
  });
}

TEST_F(DiscoveryPeerTest, RepliesThatAreNotAnAcceptFromThisDeviceFailTheAttempt) {
  CaptureLog log;
  const SockAddr address = SockAddr::Parse("192.168.1.5:3000");
  BencodedDict error;
  error.SetText("m", "error");
  error.SetInt("code", static_cast<int32_t>(VAVO_ERROR::SE_NET_PEER_DISALLOWED));
  error.SetText("message", "not in the list");
  struct Case {
    const char* name;
    BencodedDict reply;
    bool tunnel;
    const char* recorded;  // in the log's record of the attempt
  };
  std::vector<Case> cases;
  cases.push_back({"accept", Reply("tunnel_accept", id_b_), true, nullptr});
  cases.push_back({"another device", Reply("tunnel_accept", id_a_), false, nullptr});
  cases.push_back({"19-byte id", Reply("tunnel_accept", IdBytes(id_b_).substr(1)), false, nullptr});
  cases.push_back({"connect over TCP", Reply("tunnel_connect", id_b_), false, nullptr});
  cases.push_back({"error", std::move(error), false, "not in the list"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    OnCore([&] {
      DiscoveryPeer& peer = *Keep(a_->MakePeer(id_b_));
      CoreFeedPipe* feed = StartAttempt(*a_, peer, address, TRANSPORT::TCP);
      feed->Deliver(Frame(c.reply));
      const TransportState& state = peer.AddAddress(address, false)->State(TRANSPORT::TCP);
      EXPECT_FALSE(state.outgoing_check);
      EXPECT_EQ(state.tunnel != nullptr, c.tunnel);
      EXPECT_EQ(peer.tunnels().size(), c.tunnel ? 1u : 0u);
      EXPECT_EQ(peer.peer_id(), id_b_);
      BencodedDict dump;
      peer.DumpLog(dump);
      const BencodedDict* out = dump.GetDictConst("192.168.1.5:3000")->GetDictConst("TCP")->GetDictConst("out");
      ASSERT_NE(out, nullptr);
      if (c.tunnel) {
        EXPECT_EQ(out->GetString("error"), "SE_NO_ERROR");
        EXPECT_TRUE(out->GetBool("active"));
      } else if (c.recorded) {
        EXPECT_EQ(out->GetString("error"), "SE_NET_PEER_DISALLOWED");
        EXPECT_NE(out->GetString("msg").find(c.recorded), std::string::npos);
      }
      // A failed reply is the log's, not the owner's.
      EXPECT_TRUE(a_->owner.errors.empty());
    });
    EXPECT_EQ(log.Contains("failed to open tunnel["), !c.tunnel);
  }
}

// A stack that fails before any reply (the peer refused the handshake) is
// said as a refused reply is, naming the stack's own error, and reported.
TEST_F(DiscoveryPeerTest, AnAttemptWhoseStackFailsIsLoggedWithTheStacksError) {
  CaptureLog log;
  OnCore([&] {
    DiscoveryPeer& peer = *Keep(a_->MakePeer(id_b_));
    CoreFeedPipe* feed = StartAttempt(*a_, peer, SockAddr::Parse("192.168.1.5:3000"), TRANSPORT::TCP);
    DataPipeError refused;
    refused.InitWithText(VAVO_ERROR::SE_ENC_SRP_ERROR, "SRP", "connection closed by the peer during the handshake");
    feed->RaiseError(refused);
    EXPECT_FALSE(peer.AddAddress(SockAddr::Parse("192.168.1.5:3000"), false)->State(TRANSPORT::TCP).outgoing_check);
    ASSERT_EQ(a_->owner.errors.size(), 1u);
    EXPECT_EQ(a_->owner.errors[0].code, VAVO_ERROR::SE_ENC_SRP_ERROR);
  });
  EXPECT_TRUE(log.Contains("failed to open tunnel["));
  EXPECT_TRUE(log.Contains("/TCP - error: SE_ENC_SRP_ERROR "));
  EXPECT_FALSE(log.Contains("SE_NO_ERROR"));
}

TEST_F(DiscoveryPeerTest, AnotherDevicesIdIsLoggedAndAnUnknownPeerAdoptsTheFirstId) {
  CaptureLog log;
  const SockAddr address = SockAddr::Parse("192.168.1.5:3000");
  OnCore([&] {
    DiscoveryPeer& known = *Keep(a_->MakePeer(id_b_));
    StartAttempt(*a_, known, address, TRANSPORT::TCP)->Deliver(Frame(Reply("tunnel_accept", id_a_)));
    EXPECT_TRUE(known.tunnels().empty());
    DiscoveryPeer& unknown = *Keep(a_->MakePeer(PeerID()));
    StartAttempt(*a_, unknown, address, TRANSPORT::TCP)->Deliver(Frame(Reply("tunnel_accept", id_b_)));
    EXPECT_EQ(unknown.peer_id(), id_b_);
    EXPECT_EQ(unknown.tunnels().size(), 1u);
  });
  EXPECT_TRUE(log.Contains("Invalid remote's peerid: 2000000000000000000000000000000000000A0A"));
}

TEST_F(DiscoveryPeerTest, TheAcceptCarriesTheInterfacePriorityOnlyFrom250On) {
  struct Case {
    uint32_t version;
    bool ifp;
  };
  const std::vector<Case> cases = {{0x02050000, true},
                                   {0x03010002, true},
                                   {0x02040009, false},
                                   {DiscoveryPeer::kMissingVersion, false}};
  OnCore([&] {
    DiscoveryPeer& peer = *Keep(a_->MakePeer(id_b_));
    CoreFeedPipe* feed = StartAttempt(*a_, peer, SockAddr::Parse("192.168.1.5:3000"), TRANSPORT::TCP);
    TunnelCheckConnection* connection = dynamic_cast<TunnelCheckConnection*>(feed->upper());
    ASSERT_NE(connection, nullptr);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.version);
      for (bool plain : {false, true}) {
        feed->writes.clear();
        peer.SendTunnelAccept(connection, c.version, plain);
        ASSERT_EQ(feed->writes.size(), 1u);
        BencodedDict expected;
        expected.SetText("m", "tunnel_accept");
        expected.SetText("v", "3.1.2");
        expected.SetStringObj("p", IdBytes(id_a_));
        expected.SetInt("encryption_required", plain ? 0 : 1);
        if (c.ifp) expected.SetInt("ifp", 100);
        EXPECT_EQ(feed->writes[0], Frame(expected));
      }
    }
  });
}

TEST_F(DiscoveryPeerTest, OnlyAttemptsThatWouldBeatTheBestTunnelAreMade) {
  const SockAddr local = SockAddr::Parse("192.168.1.5:3000");
  OnCore([&] {
    a_->folder->SetByIndex<std::string>(kTunnelProtocols, "");
    a_->folder->SetByIndex<bool>(kNetEnableUtp3, true);
    DiscoveryPeer& peer = *Keep(a_->MakePeer(id_b_));
    ASSERT_TRUE(Connect(*a_, peer, local));
    EXPECT_EQ(peer.GetFirstTunnel()->GetConnectionType(), 8);
    peer.AddAddress(SockAddr::Parse("203.0.113.7:3000"), true);
    peer.CheckConnections();
    // Local uTP3 (10) beats local TCP (8); local uTP (7), uTP2 (6) and every
    // internet transport do not.
    EXPECT_EQ(a_->owner.ErrorTransports(), std::vector<TRANSPORT>{TRANSPORT::uTP3});
  });
  AdvanceSeconds(10);
  OnCore([&] {
    a_->owner.errors.clear();
    a_->folder->SetByIndex<bool>(kPreferUtp2Lan, true);
    peers_.back()->CheckConnections();
    // With uTP2 preferred on the local network it ranks 9.
    EXPECT_EQ(a_->owner.ErrorTransports(), (std::vector<TRANSPORT>{TRANSPORT::uTP2, TRANSPORT::uTP3}));
  });
}


TEST_F(DiscoveryPeerTest, BytesBehindTheAcceptReachTheNewTunnelFirst) {
  OnCore([&] {
    DiscoveryPeer& peer = *Keep(a_->MakePeer(id_b_));
    CoreFeedPipe* feed = StartAttempt(*a_, peer, SockAddr::Parse("192.168.1.5:3000"), TRANSPORT::TCP);
    feed->Deliver(Frame(Reply("tunnel_accept", id_b_)) + Packet(TunnelPacketKind::kOpen, 7) +
                  Packet(TunnelPacketKind::kData, 7, "hello"));
    ASSERT_EQ(peer.tunnels().size(), 1u);
    ASSERT_EQ(a_->owner.sockets.size(), 1u);
    EXPECT_EQ(a_->owner.sockets[0]->receive_queue().bytes(), 5u);
    // The tunnel stands on the connection's own lower stack.
    EXPECT_EQ(peer.GetFirstTunnel()->lower(), feed);
  });
}

TEST_F(DiscoveryPeerTest, TheBestTunnelComesFirstAndMergingMovesAllButDuplicates) {
  CaptureLog log;
  const SockAddr slow = SockAddr::Parse("192.168.1.5:3000");
  const SockAddr fast = SockAddr::Parse("192.168.1.6:3000");
  const SockAddr remote = SockAddr::Parse("203.0.113.7:3000");
  OnCore([&] {
    DiscoveryPeer& p = *Keep(a_->MakePeer(id_b_));
    ASSERT_TRUE(Connect(*a_, p, slow, 900));
    ASSERT_TRUE(Connect(*a_, p, fast, 100));
    // Equal preference: the smaller summed interface priority wins, and the
    // owner hears of the best tunnel on every change.
    EXPECT_TRUE(p.GetFirstTunnel()->GetDstAddr().Equals(fast));
    EXPECT_EQ(p.GetFirstTunnel()->interface_priority(), 200);
    ASSERT_EQ(a_->owner.found.size(), 2u);
    EXPECT_TRUE(a_->owner.found[0].address.Equals(slow));
    EXPECT_TRUE(a_->owner.found[1].address.Equals(fast));

    // A second record of the same device, as a known host makes it.
    DiscoveryPeer& q = *Keep(a_->MakePeer(id_b_));
    const SockAddr known = SockAddr::Parse("192.168.1.9:3000");
    q.AddKnownHostAddress(known);
    ASSERT_TRUE(Connect(*a_, q, fast, 100));    // the same as P's best
    ASSERT_TRUE(Connect(*a_, q, remote, 100));  // a path P does not have
    a_->owner.found.clear();

    p.Merge(q);
    EXPECT_EQ(p.tunnels().size(), 3u);
    ASSERT_EQ(q.tunnels().size(), 1u);
    EXPECT_TRUE(q.GetFirstTunnel()->GetDstAddr().Equals(fast));
    EXPECT_TRUE(p.GetFirstTunnel()->GetDstAddr().Equals(fast));
    EXPECT_TRUE(p.tunnels().back()->GetDstAddr().Equals(remote));
    EXPECT_TRUE(p.HasKnownHostAddress(known));
    EXPECT_TRUE(std::any_of(p.addresses().begin(), p.addresses().end(),
                            [&](const auto& address) { return address->address().Equals(remote); }));
    ASSERT_EQ(a_->owner.found.size(), 1u);
    EXPECT_TRUE(a_->owner.found[0].address.Equals(fast));

    // The moved tunnel now reports its end to P.
    DataPipe* bottom = p.tunnels().back()->lower();
    DataPipeError cut;
    cut.InitWithText(VAVO_ERROR::SE_NET_STREAM_ERROR, "FeedPipe", "cut");
    bottom->RaiseError(cut);
    EXPECT_EQ(p.tunnels().size(), 2u);
    EXPECT_EQ(q.tunnels().size(), 1u);
    ASSERT_EQ(a_->owner.errors.size(), 1u);
    EXPECT_EQ(a_->owner.errors[0].code, VAVO_ERROR::SE_NET_STREAM_ERROR);
    EXPECT_TRUE(a_->owner.lost.empty());
  });
  EXPECT_TRUE(log.Contains("Merge peer"));
  EXPECT_TRUE(log.Contains("Ignored tunnel["));
  EXPECT_TRUE(log.Contains("Merged tunnel["));
}


TEST_F(DiscoveryPeerTest, RelaysAreTriedOnlyAfterFiveSecondsWithoutATunnel) {
  const std::shared_ptr<FolderConfig> config =
      FolderConfig::ForFolderKey(*a_->key, SettingsView(g_main_settings));
  ASSERT_TRUE(config);
  config->Parse(R"({"relays": [{"addr": "198.51.100.4:3001"}]})");
  // No relay server is reached: each attempt asks for a connection to the
  // relay, which cannot be made.
  std::vector<SockAddr> relays_asked;
  OnCore([&] {
    RelayConnection::SetStackBuilder([&relays_asked](const SockAddr& relay) {
      relays_asked.push_back(relay);
      return std::unique_ptr<DataPipe>();
    });
  });
  const auto relay_errors = [&] {
    size_t n = 0;
    OnCore([&] {
      for (const RecordingOwner::Error& error : a_->owner.errors) {
        if (error.transport != TRANSPORT::RELAY) continue;
        EXPECT_EQ(error.code, VAVO_ERROR::SE_NO_RELAY_CONNECTION);
        ++n;
      }
    });
    return n;
  };
  DiscoveryPeer* peer = nullptr;
  OnCore([&] {
    a_->folder->SetByIndex<bool>(kFolderDefaultsUseRelay, true);
    peer = Keep(a_->MakePeer(id_b_)).get();
    peer->CheckConnections();
    ASSERT_TRUE(peer->relay(0));
    EXPECT_TRUE(peer->relay(0)->address().Equals(SockAddr::Parse("198.51.100.4:3001")));
    EXPECT_EQ(peer->relay(0)->address_class(), PeerAddr::Class::kRelay);
    // A device without any address still waits for its relay.
    EXPECT_FALSE(peer->IsExpired());
  });
  AdvanceSeconds(5);
  OnCore([&] { peer->CheckConnections(); });
  EXPECT_EQ(relay_errors(), 0u) << "direct paths get five whole seconds";
  AdvanceSeconds(1);
  OnCore([&] { peer->CheckConnections(); });
  EXPECT_EQ(relay_errors(), 1u);
  OnCore([&] {
    ASSERT_EQ(relays_asked.size(), 1u);
    EXPECT_TRUE(relays_asked[0].Equals(SockAddr::Parse("198.51.100.4:3001")));
  });

  // A tracker reply for a device without tunnels delays the relay again.
  AdvanceSeconds(10);
  OnCore([&] {
    peer->ResetRelayAttempts();
    EXPECT_EQ(peer->relay(0)->State(TRANSPORT::RELAY).attempts, 0u);
    peer->CheckConnections();
  });
  EXPECT_EQ(relay_errors(), 1u);
  AdvanceSeconds(6);
  OnCore([&] { peer->CheckConnections(); });
  EXPECT_EQ(relay_errors(), 2u);

  // Relays switched off: the relay address no longer keeps the device.
  OnCore([&] {
    EXPECT_FALSE(peer->IsExpired());
    a_->folder->SetByIndex<bool>(kFolderDefaultsUseRelay, false);
    EXPECT_TRUE(peer->IsExpired());
    RelayConnection::SetStackBuilder(nullptr);
  });
  config->Parse(R"({"relays": []})");
}


TEST_F(DiscoveryPeerTest, AHandedOverConnectionBecomesATunnelWithItsFirstData) {
  const SockAddr from = SockAddr::Parse("192.168.1.5:50000");
  const SockAddr seen = SockAddr::Parse("192.168.1.2:3000");
  OnCore([&] {
    DiscoveryPeer& peer = *Keep(a_->MakePeer(id_b_));
    // An incoming connection whose exchange is done and that now runs plain.
    DataPipe prototype;
    std::shared_ptr<TunnelCheckConnection> connection =
        ConnectionPool::Instance().MakeConnectionInt(new TunnelCheckConnection(prototype, a_->context));
    auto owned = std::make_unique<CoreFeedPipe>(from, TRANSPORT::TCP, true);
    CoreFeedPipe* feed = owned.get();
    feed->Report(DataPipe::State::kConnected);
    std::unique_ptr<DataPipe> lower = std::move(owned);
    ASSERT_TRUE(connection->Accept(lower));
    peer.AddAddress(from, false)->State(TRANSPORT::TCP).handed_over_check = connection;
    connection->HandOver(&peer, 1100, seen);
    connection.reset();

    // Its tunnel_connect said 3.1.2: the tunnel reads that version's packets.
    peer.set_version(0x03010002);
    feed->Deliver(Packet(TunnelPacketKind::kOpen, 3) + Packet(TunnelPacketKind::kData, 3, "abc"));
    ASSERT_EQ(peer.tunnels().size(), 1u);
    const std::shared_ptr<TunnelConnection> tunnel = peer.GetFirstTunnel();
    EXPECT_EQ(tunnel->interface_priority(), 1100);
    EXPECT_TRUE(tunnel->peer_address().Equals(seen));
    EXPECT_FALSE(tunnel->IsOutgoing());
    EXPECT_FALSE(peer.AddAddress(from, false)->State(TRANSPORT::TCP).handed_over_check);
    // The first data was the tunnel's.
    ASSERT_EQ(a_->owner.sockets.size(), 1u);
    EXPECT_EQ(a_->owner.sockets[0]->receive_queue().bytes(), 3u);
    // Recorded as a connection the device opened.
    BencodedDict dump;
    peer.DumpLog(dump);
    const BencodedDict* entry = dump.GetDictConst("192.168.1.5:50000");
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->GetDictConst("TCP"), nullptr);
    ASSERT_NE(entry->GetDictConst("TCP")->GetDictConst("in"), nullptr);
    EXPECT_TRUE(entry->GetDictConst("TCP")->GetDictConst("in")->GetBool("active"));
  });
}


TEST_F(DiscoveryPeerTest, BothDevicesNameTheSameOfTwoParallelTunnelsBest) {
  // A at 192.168.1.2:3000 and B at 192.168.1.6:3000 each open a tunnel to
  // the other at once; each also accepts the other's.
  const SockAddr address_a = SockAddr::Parse("192.168.1.2:3000");
  const SockAddr address_b = SockAddr::Parse("192.168.1.6:3000");
  OnCore([&] {
    DiscoveryPeer& b_on_a = *Keep(a_->MakePeer(id_b_));
    DiscoveryPeer& a_on_b = *Keep(b_->MakePeer(id_a_));
    ASSERT_TRUE(Connect(*a_, b_on_a, address_b));
    ASSERT_TRUE(AcceptTunnel(*b_, a_on_b, SockAddr::Parse("192.168.1.2:50001"), address_b));
    ASSERT_TRUE(Connect(*b_, a_on_b, address_a));
    ASSERT_TRUE(AcceptTunnel(*a_, b_on_a, SockAddr::Parse("192.168.1.6:50002"), address_a));
    ASSERT_EQ(b_on_a.tunnels().size(), 2u);
    ASSERT_EQ(a_on_b.tunnels().size(), 2u);
    // Both keep first the tunnel A opened: its seen address is the greater.
    EXPECT_TRUE(b_on_a.GetFirstTunnel()->IsOutgoing());
    EXPECT_FALSE(a_on_b.GetFirstTunnel()->IsOutgoing());
    EXPECT_TRUE(b_on_a.GetFirstTunnel()->peer_address().Equals(address_b));
    EXPECT_TRUE(a_on_b.GetFirstTunnel()->peer_address().Equals(address_b));
    EXPECT_TRUE(a_->owner.found.back().address.Equals(address_b));
    EXPECT_TRUE(b_->owner.found.back().address.Equals(SockAddr::Parse("192.168.1.2:50001")));
  });
}


TEST_F(DiscoveryPeerTest, SpeedsCountOnlyTunnelsWhoseStreamsSendOrReceive) {
  OnCore([&] {
    DiscoveryPeer& peer = *Keep(a_->MakePeer(id_b_));
    const std::shared_ptr<TunnelConnection> best = Connect(*a_, peer, SockAddr::Parse("192.168.1.5:3000"), 100);
    const std::shared_ptr<TunnelConnection> other = Connect(*a_, peer, SockAddr::Parse("192.168.1.6:3000"), 900);
    ASSERT_TRUE(best && other);
    ASSERT_EQ(peer.GetFirstTunnel(), best);
    best->lower()->SetSpeeds(1000, 2000, 300);
    other->lower()->SetSpeeds(10, 20, 4);
    EXPECT_EQ(peer.GetTransferSpeeds(), 0u) << "no stream moves data";
    EXPECT_EQ(peer.GetSendBufferSize(), 304);

    auto sending = std::make_shared<TunnelledSocket>(*a_->folder);
    best->OpenSocket(sending);
    sending->set_upload_flag(true);
    auto receiving = std::make_shared<TunnelledSocket>(*a_->folder);
    other->OpenSocket(receiving);
    receiving->set_download_flag(true);
    EXPECT_EQ(peer.GetTransferSpeeds(), uint64_t{20} << 32 | 1000);

    // The dump marks the best tunnel's record active with its upload speed.
    BencodedDict dump;
    peer.DumpLog(dump);
    const BencodedDict* out = dump.GetDictConst("192.168.1.5:3000")->GetDictConst("TCP")->GetDictConst("out");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->GetBool("active"));
    EXPECT_EQ(out->GetInt("up_speed", -1), 1000);
    EXPECT_EQ(out->GetInt("down_speed", -1), -1);
  });
}

// An attempt that ends without an error code says what ended it, never a
// code of no error; a reply's own texts are cut.
TEST_F(DiscoveryPeerTest, AFailedAttemptWithoutAnErrorCodeNamesItsCause) {
  CaptureLog log;
  const SockAddr address = SockAddr::Parse("192.168.1.5:3000");
  BencodedDict codeless;
  codeless.SetText("m", "error");
  codeless.SetText("message", "go away");
  BencodedDict odd;
  odd.SetText("m", std::string(1000, 'k'));
  struct Case {
    const char* name;
    std::function<void(CoreFeedPipe&)> end;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"closed before the reply", [](CoreFeedPipe& feed) { feed.Report(DataPipe::State::kClosed); },
       "/TCP - error: closed by the remote end before its reply enc: "},
      {"another kind of reply", [&](CoreFeedPipe& feed) { feed.Deliver(Frame(Reply("tunnel_connect", id_b_))); },
       "/TCP - error: reply 'tunnel_connect' is no tunnel_accept enc: "},
      {"a long kind", [&](CoreFeedPipe& feed) { feed.Deliver(Frame(odd)); },
       "/TCP - error: reply '" + std::string(kMaxLoggedPeerTextBytes, 'k') + kCutMark + "' is no tunnel_accept enc: "},
      {"no id", [&](CoreFeedPipe& feed) { feed.Deliver(Frame(Reply("tunnel_accept", std::string("short")))); },
       "/TCP - error: reply without a valid peer id enc: "},
      {"another device", [&](CoreFeedPipe& feed) { feed.Deliver(Frame(Reply("tunnel_accept", id_a_))); },
       "/TCP - error: reply from another device enc: "},
      {"an error without a code", [&](CoreFeedPipe& feed) { feed.Deliver(Frame(codeless)); },
       "/TCP - error: error reply without a code: go away enc: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    OnCore([&] {
      DiscoveryPeer& peer = *Keep(a_->MakePeer(id_b_));
      c.end(*StartAttempt(*a_, peer, address, TRANSPORT::TCP));
      EXPECT_TRUE(peer.tunnels().empty());
      BencodedDict dump;
      peer.DumpLog(dump);
      const BencodedDict* out = dump.GetDictConst("192.168.1.5:3000")->GetDictConst("TCP")->GetDictConst("out");
      ASSERT_NE(out, nullptr);
      const std::string recorded = out->GetString("msg");
      EXPECT_NE(c.line.find(recorded), std::string::npos) << recorded;
    });
    EXPECT_TRUE(log.Contains(c.line)) << ::testing::PrintToString(log.Lines());
    EXPECT_FALSE(log.Contains("SE_NO_ERROR"));
  }
}

// A tunnel whose stack closes under it without an error was closed by the
// other end; its loss says so. One that fails names its error.
TEST_F(DiscoveryPeerTest, ALostTunnelNamesWhyItEnded) {
  CaptureLog log;
  OnCore([&] {
    DiscoveryPeer& peer = *Keep(a_->MakePeer(id_b_));
    ASSERT_TRUE(Connect(*a_, peer, SockAddr::Parse("192.168.1.5:3000")));
    CoreFeedPipe* feed = dynamic_cast<CoreFeedPipe*>(peer.GetFirstTunnel()->lower());
    ASSERT_NE(feed, nullptr);
    feed->Report(DataPipe::State::kClosed);
    EXPECT_TRUE(peer.tunnels().empty());
    EXPECT_TRUE(a_->owner.errors.empty()) << "a close is no error for the owner";

    ASSERT_TRUE(Connect(*a_, peer, SockAddr::Parse("192.168.1.6:3000")));
    DataPipeError cut;
    cut.InitWithText(VAVO_ERROR::SE_NET_TCP_ERROR, "TcpSocket", "Connection reset by peer(104)");
    dynamic_cast<CoreFeedPipe*>(peer.GetFirstTunnel()->lower())->Report(DataPipe::State::kFailed, cut);
    EXPECT_TRUE(peer.tunnels().empty());
  });
  EXPECT_TRUE(log.Contains("192.168.1.5:3000/TCP - error: connection closed by the remote end, enc: "))
      << ::testing::PrintToString(log.Lines());
  EXPECT_TRUE(log.Contains("192.168.1.6:3000/TCP - error: SE_NET_TCP_ERROR  error: Connection reset by peer(104), enc: "))
      << ::testing::PrintToString(log.Lines());
  EXPECT_FALSE(log.Contains("SE_NO_ERROR"));
}

// The address the listeners hold is never dialled: it would reach this very
// device. Its attempts are used up at once, so it expires.
TEST_F(DiscoveryPeerTest, ThisDevicesOwnAddressIsNeverDialled) {
  CaptureLog log;
  g_main_settings.actual_bind_port.store(3000);
  const SockAddr own = SockAddr::Parse("127.0.0.1:3000");
  const SockAddr other = SockAddr::Parse("127.0.0.1:3001");
  DiscoveryPeer* peer = nullptr;
  OnCore([&] {
    // The datagram transports fail at once here: an attempt shows as an
    // error reported to the owner.
    a_->folder->SetByIndex<std::string>(kTunnelProtocols, "utp");
    peer = Keep(a_->MakePeer(id_b_)).get();
    peer->AddAddress(own, true);
    peer->AddAddress(other, true);
    peer->CheckConnections();
    EXPECT_EQ(a_->owner.errors.size(), 1u) << "only the other address is tried";
    BencodedDict dump;
    peer->DumpLog(dump);
    const BencodedDict* out = dump.GetDictConst("127.0.0.1:3000")->GetDictConst("uTP")->GetDictConst("out");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetString("msg"), "this device's own address");
  });
  EXPECT_TRUE(log.Contains("not connecting to 127.0.0.1:3000: this device's own address"));
  EXPECT_FALSE(log.Contains("connection to 127.0.0.1:3000/"));
  OnCore([&] {
    peer->CheckConnections();
    ASSERT_EQ(peer->addresses().size(), 1u);
    EXPECT_TRUE(peer->addresses().front()->address().Equals(other));
  });
  EXPECT_TRUE(log.Contains("Removing address 127.0.0.1:3000"));
  ResetGlobalSettingsToDefaults();
}

}  // namespace discovery_peer_test
}  // namespace zuza
