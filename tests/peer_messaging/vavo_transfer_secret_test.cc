// The hand-over of a secret on the real core message thread. Two transfers
// of one temporary secret in this process pair through their discoveries'
// in-process tunnels and run the whole exchange, as two devices do. The
// waiting side's handling of each message runs against a device of the
// message fixture that sends what the test chooses, its streams handed to
// the transfer as its discovery would hand them. The discovery's first
// exchanges stand on a feed pipe where the tunnels' encryption is checked.

#include "peer_messaging/vavo_transfer_secret.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "base/string.h"
#include "base/transport.h"
#include "codec/benc_dict.h"
#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "discovery/discovery_peer.h"
#include "settings/settings_view.h"
#include "support/global_settings_defaults.h"
#include "discovery/tunnel_check_connection.h"
#include "discovery/tunnel_connection.h"
#include "discovery/tunnelled_socket.h"
#include "discovery/vavo_discovery.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/vavo_secret.h"
#include "net/arena_span.h"
#include "net/connection_pool.h"
#include "net/data_pipe.h"
#include "net/feed_pipe.h"
#include "peer_messaging/peer_message_connection.h"
#include "peer_messaging/peer_message_fixture.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace vavo_transfer_secret_test {

// What the owner is told; core thread only. An owner may act on the end
// (on_finished), e.g. let go of the transfer.
class RecordingDelegate final : public VavoTransferSecretDelegate {
 public:
  int OnSecretReceived(VavoTransferSecret*, const std::string& secret, const std::string& data) override {
    received.emplace_back(secret, data);
    return 0;
  }
  void OnTransferFinished(VavoTransferSecret*, int code) override {
    finished.push_back(code);
    if (on_finished) on_finished();
  }

  std::vector<std::pair<std::string, std::string>> received;
  std::vector<int> finished;
  std::function<void()> on_finished;
};

// A device's own settings: no trackers, no relays, in-process tunnels only,
// LAN data in clear allowed unless asked otherwise.
std::shared_ptr<RunContext> DeviceContext(const std::shared_ptr<RunContext>& global) {
  auto settings = std::make_shared<TransferSettings>(global->settings());
  settings->SetByIndex<bool>(kFolderDefaultsUseRelay, false);
  settings->SetByIndex<bool>(kFolderDefaultsUseTracker, false);
  settings->SetByIndex<std::string>(kTunnelProtocols, "inproc");
  settings->SetByIndex<bool>(kLanEncryptData, false);
  std::shared_ptr<RunContext> context = MakeRunContext(*global);
  context->set_settings(std::move(settings));
  return context;
}

size_t CountLines(const std::vector<std::string>& lines, const std::string& text) {
  size_t count = 0;
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

const char kMasterSecret[] = "MSECRETTEXTFORTHENEWDEVICE7Q3ZK2";

// ---- Two transfers paired in this process ----

struct Device {
  std::shared_ptr<RunContext> context;
  RecordingDelegate delegate;
  std::shared_ptr<VavoTransferSecret> transfer;
};

class TransferSecretPairTest : public MessageThreadTest {
 protected:
  TransferSecretPairTest() {
    ResetGlobalSettingsToDefaults();
    RefreshClockCache();
  }

  void TearDown() override {
    OnCore([this] {
      a_.transfer.reset();
      b_.transfer.reset();
    });
    // The discoveries go on the core thread; their stacks with its help.
    SyncWithMessageThread();
    SyncWithMessageThread();
    ConnectionPool::Instance().StopCleanupThread();
    MessageThreadTest::TearDown();
    ConnectionPool::Instance().StopCleanupThread();
    ResetGlobalSettingsToDefaults();
  }

  // A waits with a new secret; B gets its text, as from a link. Made on
  // this thread, as an owner outside the core thread makes them.
  void MakePair() {
    a_.context = DeviceContext(global_);
    b_.context = DeviceContext(global_);
    a_.transfer = VavoTransferSecret::CreateWithNewSecret(a_.context, &a_.delegate);
    ASSERT_NE(a_.transfer, nullptr);
    b_.transfer = VavoTransferSecret::Create(b_.context, a_.transfer->GetSecretText(), &b_.delegate);
    ASSERT_NE(b_.transfer, nullptr);
    // Two devices: each announces its own id.
    OnCore([&] {
      a_.transfer->folder_key()->SetPeerId(id_a_);
      b_.transfer->folder_key()->SetPeerId(id_b_);
    });
  }

  // The discoveries try their in-process addresses until both ends hold a
  // tunnel to the other.
  void Meet() {
    OnCore([&] {
      a_.transfer->discovery().OnSecondsTick();
      b_.transfer->discovery().OnSecondsTick();
    });
    ASSERT_TRUE(WaitOnCore([&] {
      return a_.transfer->discovery().GetPeerTunnel(id_b_) && b_.transfer->discovery().GetPeerTunnel(id_a_);
    }));
  }

  // B's device goes away. An in-process end leaves unannounced, so A's
  // transport fails as a broken connection's does.
  void LoseB() {
    OnCore([&] {
      b_.transfer.reset();
      TunnelConnection* tunnel = a_.transfer->discovery().GetPeerTunnel(id_b_);
      ASSERT_NE(tunnel, nullptr);
      DataPipeError error;
      error.InitWithText(VAVO_ERROR::SE_NET_STREAM_ERROR, "test", "connection lost");
      tunnel->lower()->RaiseError(error);
      EXPECT_TRUE(!a_.transfer || !a_.transfer->discovery().GetPeerTunnel(id_b_));
    });
  }

  ScopedLogMask mask_{0xFFFFFFFF};
  std::shared_ptr<RunContext> global_ = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  const PeerID id_a_ = PeerID::FromString("2000000000000000000000000000000000000A0A");
  const PeerID id_b_ = PeerID::FromString("2000000000000000000000000000000000000B0B");
  Device a_;
  Device b_;
};

TEST_F(TransferSecretPairTest, TheSecretCrossesToTheWaitingDeviceAndBothEndsFinish) {
  CaptureLog log;
  MakePair();
  EXPECT_EQ(b_.transfer->GetSecretText(), a_.transfer->GetSecretText());
  b_.transfer->SendSecret(kMasterSecret, "ms");
  Meet();
  ASSERT_TRUE(WaitOnCore([&] { return !a_.delegate.finished.empty() && !b_.delegate.finished.empty(); }))
      << ::testing::PrintToString(log.Lines());
  OnCore([&] {
    ASSERT_EQ(a_.delegate.received.size(), 1u);
    EXPECT_EQ(a_.delegate.received[0].first, kMasterSecret);
    EXPECT_EQ(a_.delegate.received[0].second, "ms");
    EXPECT_TRUE(b_.delegate.received.empty());
    EXPECT_EQ(a_.delegate.finished, std::vector<int>{VavoTransferSecret::kFinishedExchange});
    EXPECT_EQ(b_.delegate.finished, std::vector<int>{VavoTransferSecret::kFinishedExchange});
    for (const Device* device : {&a_, &b_}) {
      EXPECT_TRUE(device->transfer->IsDone());
      EXPECT_EQ(device->transfer->connection(), nullptr);
    }
  });
  // A tunnel found after the end sends nothing again.
  const size_t found_lines = CountLines(log.Lines(), "Transfer Master Secret: peer found");
  OnCore([&] {
    b_.transfer->OnPeerFound(id_a_, SockAddr(), TRANSPORT::INPROC, 0, ByteVector(), false);
    EXPECT_EQ(b_.transfer->connection(), nullptr);
  });
  EXPECT_EQ(CountLines(log.Lines(), "Transfer Master Secret: peer found"), found_lines);
  // A device lost after the end changes nothing.
  LoseB();
  SyncWithMessageThread();
  OnCore([&] { EXPECT_EQ(a_.delegate.finished, std::vector<int>{VavoTransferSecret::kFinishedExchange}); });

  const std::vector<std::string> lines = log.Lines();
  for (const char* expected :
       {"Transfer Master Secret: send secret", "Transfer Master Secret: peer found",
        "Transfer Master Secret: process request 'secret'", "Transfer Master Secret: process request 'disconnect'"}) {
    EXPECT_GT(CountLines(lines, expected), 0u) << expected;
  }
  EXPECT_EQ(CountLines(lines, kMasterSecret), 0u);
}

TEST_F(TransferSecretPairTest, WithoutAPendingSecretNeitherDeviceConnects) {
  CaptureLog log;
  MakePair();
  Meet();
  // Both ends found each other; a few more passes give a stream time to
  // show up.
  SyncWithMessageThread();
  SyncWithMessageThread();
  OnCore([&] {
    for (const Device* device : {&a_, &b_}) {
      EXPECT_EQ(device->transfer->connection(), nullptr);
      EXPECT_TRUE(device->delegate.received.empty());
      EXPECT_TRUE(device->delegate.finished.empty());
      EXPECT_FALSE(device->transfer->IsDone());
    }
  });
  EXPECT_FALSE(log.Contains("Transfer Master Secret: peer found"));
  EXPECT_FALSE(log.Contains("Transfer Master Secret: process request"));
}

// The secret is given once the device is known; each tunnel the discovery
// reports then makes a new connection in place of the one before.
TEST_F(TransferSecretPairTest, ALaterFoundTunnelReplacesTheConnection) {
  MakePair();
  Meet();
  b_.transfer->SendSecret(kMasterSecret, "ms");
  OnCore([&] {
    b_.transfer->OnPeerFound(id_a_, SockAddr(), TRANSPORT::INPROC, 0, ByteVector(), false);
    const std::shared_ptr<PeerMessageConnection> first = b_.transfer->connection();
    ASSERT_NE(first, nullptr);
    b_.transfer->OnPeerFound(id_a_, SockAddr(), TRANSPORT::INPROC, 0, ByteVector(), false);
    ASSERT_NE(b_.transfer->connection(), nullptr);
    EXPECT_NE(b_.transfer->connection(), first);
    // Closed: it calls the transfer no more.
    EXPECT_EQ(first->callback(), nullptr);
  });
  ASSERT_TRUE(WaitOnCore([&] { return !a_.delegate.finished.empty() && !b_.delegate.finished.empty(); }));
  OnCore([&] {
    ASSERT_EQ(a_.delegate.received.size(), 1u);
    EXPECT_EQ(a_.delegate.received[0].first, kMasterSecret);
    EXPECT_EQ(a_.delegate.finished, std::vector<int>{VavoTransferSecret::kFinishedExchange});
    EXPECT_EQ(b_.delegate.finished, std::vector<int>{VavoTransferSecret::kFinishedExchange});
  });
}

// Both devices have a secret to send, so neither takes the other's stream:
// no exchange ends, and the loss of the device ends the transfer.
TEST_F(TransferSecretPairTest, ADeviceLostBeforeTheEndFinishesTheTransferWithThreeOnce) {
  CaptureLog log;
  MakePair();
  a_.transfer->SendSecret("from a", "ms");
  b_.transfer->SendSecret("from b", "ms");
  Meet();
  ASSERT_TRUE(log.WaitFor("Transfer Master Secret: peer found"));
  LoseB();
  ASSERT_TRUE(WaitOnCore([&] { return !a_.delegate.finished.empty(); }));
  OnCore([&] {
    EXPECT_TRUE(a_.delegate.received.empty());
    EXPECT_TRUE(a_.transfer->IsDone());
    // A later loss, as discovery reports another record of the device.
    a_.transfer->OnPeerLost(id_b_);
    EXPECT_EQ(a_.delegate.finished, std::vector<int>{VavoTransferSecret::kFinishedPeerLost});
  });
  EXPECT_TRUE(log.Contains("Transfer Master Secret: peer lost"));
  EXPECT_FALSE(log.Contains("Transfer Master Secret: process request"));
}

// The owner lets go of the transfer from inside the call that tells it the
// device was lost, deep inside the discovery's handling of the lost tunnel.
TEST_F(TransferSecretPairTest, TheOwnerMayLetGoOfTheTransferWhenToldItEnded) {
  MakePair();
  a_.transfer->SendSecret("from a", "ms");
  b_.transfer->SendSecret("from b", "ms");
  Meet();
  a_.delegate.on_finished = [this] { a_.transfer.reset(); };
  LoseB();
  ASSERT_TRUE(WaitOnCore([&] { return !a_.delegate.finished.empty(); }));
  SyncWithMessageThread();
  OnCore([&] {
    EXPECT_EQ(a_.transfer, nullptr);
    EXPECT_EQ(a_.delegate.finished, std::vector<int>{VavoTransferSecret::kFinishedPeerLost});
  });
}

TEST_F(TransferSecretPairTest, OnlyAValidSecretMakesATransfer) {
  const std::shared_ptr<RunContext> context = DeviceContext(global_);
  RecordingDelegate delegate;
  for (const char* text : {"", "not a secret", "A"}) {
    EXPECT_EQ(VavoTransferSecret::Create(context, text, &delegate), nullptr) << text;
  }
  const std::optional<std::string> secret = VavoSecret::GenerateReadWrite();
  ASSERT_TRUE(secret.has_value());
  std::shared_ptr<VavoTransferSecret> transfer = VavoTransferSecret::Create(context, *secret, &delegate);
  ASSERT_NE(transfer, nullptr);
  EXPECT_EQ(transfer->GetSecretText(), *secret);
  // A new temporary secret may write, as the my-devices link needs.
  std::shared_ptr<VavoTransferSecret> waiting = VavoTransferSecret::CreateWithNewSecret(context, &delegate);
  ASSERT_NE(waiting, nullptr);
  EXPECT_NE(waiting->GetSecretText(), *secret);
  EXPECT_TRUE(waiting->folder_key()->CanWrite());
  transfer.reset();
  waiting.reset();
  SyncWithMessageThread();
}

// ---- The waiting side's handling of each message ----

class TransferSecretMessageTest : public PeerMessageTest {
 protected:
  TransferSecretMessageTest() {
    ResetGlobalSettingsToDefaults();
    RefreshClockCache();
  }

  void SetUp() override {
    PeerMessageTest::SetUp();
    Connect(kPeerVersionCompressing, kPeerVersionCompressing);
  }

  void TearDown() override {
    OnCore([this] { transfer_.reset(); });
    PeerMessageTest::TearDown();
    ResetGlobalSettingsToDefaults();
  }

  // A new transfer at B, whose streams from A reach it as its discovery
  // would hand them over.
  void MakeTransfer(std::optional<std::string> pending = std::nullopt) {
    OnCore([&] { transfer_.reset(); });
    delegate_ = std::make_unique<RecordingDelegate>();
    OnCore([&] {
      transfer_ = VavoTransferSecret::CreateWithNewSecret(DeviceContext(global_), delegate_.get());
      ASSERT_NE(transfer_, nullptr);
      if (pending) transfer_->SendSecret(*pending, "ms");
      b_.on_incoming_socket = [this](TunnelledSocket* socket) {
        transfer_->OnIncomingConnection(id_a_, socket->shared_from_this());
      };
    });
  }

  // A opens a stream and sends the message on it; returns A's connection.
  std::shared_ptr<PeerMessageConnection> SendFromA(const BencodedDict& message) {
    std::shared_ptr<PeerMessageConnection> connection = OpenFromAUnaccepted("secret transfer");
    OnCore([&] { connection->SendMessage(message); });
    return connection;
  }

  // A's connection ended: its owner saw the empty dictionary.
  bool EndedAtA() {
    for (const std::string& message : a_.callback.messages) {
      if (message == "de") return true;
    }
    return false;
  }

  std::shared_ptr<RunContext> global_ = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
  ScopedLogMask mask_{0xFFFFFFFF};
  std::unique_ptr<RecordingDelegate> delegate_;
  std::shared_ptr<VavoTransferSecret> transfer_;
};

TEST_F(TransferSecretMessageTest, EachMessageEndsTheExchangeAsItSays) {
  struct Case {
    const char* name;
    std::function<void(BencodedDict&)> fill;
    // The owner's secret and data; none when it is not called.
    std::optional<std::pair<std::string, std::string>> received;
    // The transfer finishes (with 0) and does not just drop the stream.
    bool finished;
    // B's answer before the stream ends.
    bool disconnect_reply;
    // Lines the log holds.
    std::vector<std::string> lines;
  };
  const std::string with_nul("sec\0ret", 7);
  // A command of a megabyte: the log shows its start only.
  const std::string long_command(100000, 'c');
  const std::string long_command_shown = std::string(kMaxLoggedPeerTextBytes, 'c') + kCutMark;
  const Case cases[] = {
      {"secret",
       [](BencodedDict& m) {
         m.SetText("m", "secret");
         m.SetStringObj("secret", "S3CR3T");
         m.SetText("data", "ms");
       },
       std::make_pair(std::string("S3CR3T"), std::string("ms")), true, true,
       {"Transfer Master Secret: process request 'secret'"}},
      {"secret without data",
       [&](BencodedDict& m) {
         m.SetText("m", "secret");
         m.SetStringObj("secret", with_nul);
       },
       std::make_pair(with_nul, std::string()), true, true, {"Transfer Master Secret: process request 'secret'"}},
      {"disconnect", [](BencodedDict& m) { m.SetText("m", "disconnect"); }, std::nullopt, true, false,
       {"Transfer Master Secret: process request 'disconnect'"}},
      {"unknown command", [](BencodedDict& m) { m.SetText("m", "x"); }, std::nullopt, true, false,
       {"Transfer Master Secret: incorrect command 'x'"}},
      {"long unknown command",
       [&](BencodedDict& m) { m.SetText("m", long_command); },
       std::nullopt,
       true,
       false,
       {"Transfer Master Secret: process request '" + long_command_shown + "'",
        "Transfer Master Secret: incorrect command '" + long_command_shown + "'"}},
      {"no command", [](BencodedDict& m) { m.SetStringObj("secret", "S3CR3T"); }, std::nullopt, false, false,
       {}},
      {"command not a string",
       [](BencodedDict& m) {
         m.SetInt("m", 7);
         m.SetStringObj("secret", "S3CR3T");
       },
       std::nullopt, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    MakeTransfer();
    BencodedDict message;
    c.fill(message);
    SendFromA(message);
    ASSERT_TRUE(WaitOnCore([&] { return EndedAtA(); }));
    OnCore([&] {
      if (c.received) {
        ASSERT_EQ(delegate_->received.size(), 1u);
        EXPECT_EQ(delegate_->received[0], *c.received);
      } else {
        EXPECT_TRUE(delegate_->received.empty());
      }
      EXPECT_EQ(delegate_->finished,
                c.finished ? std::vector<int>{VavoTransferSecret::kFinishedExchange} : std::vector<int>{});
      EXPECT_EQ(transfer_->IsDone(), c.finished);
      EXPECT_EQ(transfer_->connection(), nullptr);
      const std::vector<std::string> expected_at_a =
          c.disconnect_reply ? std::vector<std::string>{"d1:m10:disconnecte", "de"} : std::vector<std::string>{"de"};
      EXPECT_EQ(a_.callback.messages, expected_at_a);
    });
    for (const std::string& line : c.lines) EXPECT_TRUE(log.Contains(line)) << line;
    EXPECT_FALSE(log.Contains("S3CR3T"));
    EXPECT_FALSE(log.Contains(std::string(kMaxLoggedPeerTextBytes + 1, 'c')));
    Disconnect();
    Connect(kPeerVersionCompressing, kPeerVersionCompressing);
  }
}

TEST_F(TransferSecretMessageTest, AnEndedTransferAndASendingOneTakeNoStream) {
  BencodedDict secret;
  secret.SetText("m", "secret");
  secret.SetStringObj("secret", "S3CR3T");
  // The sending side: the stream A opens is closed unread.
  MakeTransfer(std::string("to send"));
  SendFromA(secret);
  ASSERT_TRUE(WaitOnCore([&] { return EndedAtA(); }));
  OnCore([&] {
    EXPECT_EQ(a_.callback.messages, std::vector<std::string>{"de"});
    EXPECT_TRUE(delegate_->received.empty());
    EXPECT_TRUE(delegate_->finished.empty());
    EXPECT_EQ(transfer_->connection(), nullptr);
  });

  // The waiting side, once it received one secret, takes no second one.
  Disconnect();
  Connect(kPeerVersionCompressing, kPeerVersionCompressing);
  MakeTransfer();
  SendFromA(secret);
  ASSERT_TRUE(WaitOnCore([&] { return EndedAtA(); }));
  OnCore([&] { a_.callback.messages.clear(); });
  SendFromA(secret);
  ASSERT_TRUE(WaitOnCore([&] { return EndedAtA(); }));
  OnCore([&] {
    EXPECT_EQ(a_.callback.messages, std::vector<std::string>{"de"});
    EXPECT_EQ(delegate_->received.size(), 1u);
    EXPECT_EQ(delegate_->finished, std::vector<int>{VavoTransferSecret::kFinishedExchange});
  });
}

TEST_F(TransferSecretMessageTest, AFoundDeviceIsConnectedOnlyWithASecretToSend) {
  CaptureLog log;
  MakeTransfer();
  OnCore([&] {
    transfer_->OnPeerFound(id_a_, SockAddr(), TRANSPORT::INPROC, kPeerVersionCompressing, ByteVector(), false);
    EXPECT_EQ(transfer_->connection(), nullptr);
  });
  EXPECT_FALSE(log.Contains("Transfer Master Secret: peer found"));
  OnCore([&] {
    transfer_->SendSecret("to send", "ms");
    // This discovery has no tunnel to the device: the attempt ends at once.
    transfer_->OnPeerFound(id_a_, SockAddr(), TRANSPORT::INPROC, kPeerVersionCompressing, ByteVector(), false);
    EXPECT_EQ(transfer_->connection(), nullptr);
    EXPECT_TRUE(delegate_->finished.empty());
  });
  EXPECT_TRUE(log.Contains("Transfer Master Secret: send secret"));
  EXPECT_TRUE(log.Contains("Transfer Master Secret: peer found"));
}

// ---- Encryption of the discovery's tunnels ----


class TransferSecretEncryptionTest : public TransferSecretPairTest {
 protected:
  void TearDown() override {
    OnCore([this] {
      for (const auto& connection : connections_) connection->Close();
      connections_.clear();
    });
    TransferSecretPairTest::TearDown();
  }

  std::vector<std::shared_ptr<TunnelCheckConnection>> connections_;  // core thread
};

// With lan_encrypt_data off on both devices, two LAN ends would agree on
// plain data; the secret's tunnels ask for encryption both ways instead.
TEST_F(TransferSecretEncryptionTest, TheTunnelsStayEncryptedOnALanWithoutLanEncryption) {
  const SockAddr lan_peer = SockAddr::Parse("192.168.1.5:4000");
  const SockAddr lan_self = SockAddr::Parse("192.168.1.9:4000");
  MakePair();
  OnCore([&] {
    a_.context->settings()->SetByIndex<std::string>(kTunnelProtocols, "");
    VavoDiscovery& discovery = a_.transfer->discovery();
    // Incoming: B asks for plain data; A's accept asks for encryption.
    DataPipe prototype;
    std::shared_ptr<TunnelCheckConnection> incoming =
        ConnectionPool::Instance().MakeConnectionInt(new TunnelCheckConnection(prototype, a_.context));
    auto feed = std::make_unique<FeedPipe>(lan_peer, TRANSPORT::TCP, true);
    FeedPipe* in = feed.get();
    feed->Report(DataPipe::State::kConnected);
    std::unique_ptr<DataPipe> lower = std::move(feed);
    ASSERT_TRUE(incoming->Accept(lower));
    connections_.push_back(incoming);
    BencodedDict connect;
    connect.SetText("m", "tunnel_connect");
    connect.SetText("v", DiscoveryPeer::kProtocolVersion);
    connect.SetStringObj("p", std::string(id_b_.bytes().begin(), id_b_.bytes().end()));
    connect.SetInt("encryption_required", 0);
    ByteVector seen;
    lan_self.AppendCompact(&seen, true);
    connect.SetBytes("a", seen);
    discovery.OnTunnelMessage(incoming.get(), connect);
    EXPECT_NE(in->Written().find("19:encryption_requiredi1e"), std::string::npos) << in->Written();

    // Outgoing: A's own first exchange asks for encryption too.
    const std::shared_ptr<DiscoveryPeer> peer = discovery.FindPeer(id_b_);
    ASSERT_NE(peer, nullptr);
    std::shared_ptr<TunnelCheckConnection> outgoing = ConnectionPool::Instance().MakeConnectionInt(
        new TunnelCheckConnection(prototype, a_.context, peer.get(), a_.transfer->folder_key(), id_b_));
    auto out_feed = std::make_unique<FeedPipe>(lan_peer, TRANSPORT::TCP, false);
    FeedPipe* out = out_feed.get();
    DataPipe::Attach(*outgoing, std::move(out_feed));
    connections_.push_back(outgoing);
    // Connected: the peer sends its tunnel_connect.
    out->Report(DataPipe::State::kConnected);
    EXPECT_NE(out->Written().find("19:encryption_requiredi1e"), std::string::npos) << out->Written();
  });
}

}  // namespace vavo_transfer_secret_test
}  // namespace zuza
