// A folder's incoming streams: told apart by their first bytes (a folder
// message connection, an ordinary peer-wire connection, a direct-torrent
// login), over a real tunnel pair between two devices in one process; and
// the checks of a direct-torrent login, in their order.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "codec/benc_dict.h"
#include "codec/bencoding.h"
#include "core/core_listeners.h"
#include "discovery/tunnelled_socket.h"
#include "files_controller/test_files_controller.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "net/in_proc_stack.h"
#include "peer_messaging/peer_message_connection.h"
#include "peer_messaging/peer_message_fixture.h"
#include "peers/vavo_peer.h"
#include "settings/settings_registry.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"
#include "transfer/transfer_fixture.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {
namespace transfer_incoming_test {

constexpr const char* kIncomingSecret = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G";
const std::string kV2("\x13" "Fernwicket proto v2", 20);
const std::string kV3("\x13" "Fernwicket proto v3", 20);

std::string BigEndian(uint32_t value) {
  std::string word(4, '\0');
  for (int i = 0; i < 4; ++i) word[i] = static_cast<char>(value >> (24 - 8 * i));
  return word;
}

// A bencoded login dictionary with the keys given.
std::string LoginBody(const ByteVector& share, const PeerID& peer, bool with_info = true) {
  BencodedDict dict;
  dict.SetStringObj("f", "docs/a.txt");
  if (with_info) dict.SetStringObj("i", "info-record");
  dict.SetBytes("p", ByteVector(peer.bytes().begin(), peer.bytes().end()));
  dict.SetBytes("s", share);
  std::string bytes;
  BencodeWrite(bytes, BencView(dict));
  return bytes;
}

std::string Packet(const std::string& header, const std::string& body) {
  return header + BigEndian(static_cast<uint32_t>(body.size())) + body;
}

// Device B's folder takes the streams device A opens over their tunnel.
class TransferIncomingTest : public PeerMessageTest {
 protected:
  TransferIncomingTest() {
    RegisterSettings(global_settings_.get());
    creator_.set_settings(global_settings_);
  }

  void SetUp() override {
    PeerMessageTest::SetUp();
    Connect(kPeerVersionCompressing, kPeerVersionCompressing);
    OnCore([&] {
      transfer_ = std::make_unique<TestTransfer>(creator_);
      std::vector<CoreListenerEntry> listeners;
      EXPECT_TRUE(transfer_->Init(UnmanagedFolderKey::Create(kIncomingSecret), nullptr, listeners, false));
      transfer_->OnPeerFound(id_a_, SockAddr::Parse("10.9.7.1:1"), TRANSPORT::INPROC, kPeerVersionCompressing,
                             ByteVector(), false);
      b_.on_incoming_socket = [this](TunnelledSocket* socket) {
        transfer_->OnIncomingConnection(carrier_, socket->shared_from_this());
      };
    });
  }

  void TearDown() override {
    OnCore([&] {
      transfer_->Shutdown();
      transfer_.reset();
    });
    PeerMessageTest::TearDown();
  }

  // A opens a stream to B and sends the bytes as its first data.
  std::shared_ptr<TunnelledSocket> SendFromA(const std::string& bytes) {
    std::shared_ptr<TunnelledSocket> socket;
    OnCore([&] {
      socket = std::make_shared<TunnelledSocket>(*a_.context->settings());
      EXPECT_TRUE(a_.OpenTunneledConnection(id_b_, socket));
    });
    EXPECT_TRUE(WaitOnCore([&] { return socket->state() == DataPipe::State::kConnected; }));
    OnCore([&] {
      ArenaSpan span = socket->AllocSpan(bytes.size());
      std::memcpy(span.data(), bytes.data(), bytes.size());
      EXPECT_TRUE(socket->Send(std::move(span)));
    });
    return socket;
  }

  size_t LinesWith(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : log_.Lines()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

  ScopedLogMask mask_{0x8000 | 2};
  CaptureLog log_;
  std::shared_ptr<TransferSettings> global_settings_ = std::make_shared<TransferSettings>(nullptr);
  RunContext creator_{SettingsView(g_main_settings)};
  std::unique_ptr<TestTransfer> transfer_;
  PeerID carrier_ = id_a_;
};

TEST_F(TransferIncomingTest, TheFirstBytesPickWhatTakesTheStream) {
  ByteVector share;
  OnCore([&] { share = transfer_->GetShareId(); });
  const PeerID stranger = PeerID::FromString("3000000000000000000000000000000000000077");
  struct Case {
    const char* name;
    PeerID carrier;
    std::string bytes;
    // The folder's line that ends the case; empty: none of its own.
    std::string line;
    bool direct;
  };
  const std::vector<Case> cases = {
      {"23 bytes of a direct login", id_a_, kV3 + "abc", "unexpected packet size 23, want 24 at least", true},
      {"a length of 100 with 99 bytes after it", id_a_, kV3 + BigEndian(100) + std::string(99, 'x'),
       "unexpected packet size 99, want 100", true},
      {"a malformed dictionary is closed without a line", id_a_, Packet(kV3, LoginBody(share, id_a_, false)), "",
       true},
      {"a login naming another device", id_a_, Packet(kV3, LoginBody(share, stranger)),
       "load torrent failed: login names peer", true},
      {"a whole login reaches the folder's checks", id_a_, Packet(kV3, LoginBody(share, id_a_)),
       "load torrent failed: share has no fc", true},
      {"a device without a record", stranger, Packet(kV3, LoginBody(share, stranger)),
       "PeerMessageConnection for unknown peer", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    carrier_ = c.carrier;
    const std::shared_ptr<TunnelledSocket> socket = SendFromA(c.bytes);
    // Every one of these streams is refused: B closes it.
    ASSERT_TRUE(WaitOnCore([&] { return socket->state() == DataPipe::State::kClosed; }));
    if (!c.line.empty()) {
      EXPECT_EQ(LinesWith(c.line), 1u) << ::testing::PrintToString(log_.Lines());
    }
    EXPECT_EQ(LinesWith("recognized incoming DirectTorrent connection"), c.direct ? 1u : 0u);
    EXPECT_EQ(LinesWith("load torrent failed"), c.line.find("load torrent failed") == 0 ? 1u : 0u);
    OnCore([&] { socket->Close(); });
  }
}

TEST_F(TransferIncomingTest, TheV2HeaderGoesToThePeerWire) {
  BencodedDict login;
  login.SetStringObj("f", "docs/a.txt");
  login.SetStringObj("i", "info-record");
  std::string body;
  BencodeWrite(body, BencView(login));
  const std::shared_ptr<TunnelledSocket> socket = SendFromA(Packet(kV2, body));
  // The peer wire reads the login and finds no torrent for it: this
  // folder has no files controller yet.
  ASSERT_TRUE(WaitOnCore([&] { return LinesWith("No such torrent") == 1; }));
  EXPECT_EQ(LinesWith("recognized incoming DirectTorrent connection"), 0u);
  EXPECT_EQ(LinesWith("got login - info:"), 1u);
  OnCore([&] { socket->Close(); });
}

TEST_F(TransferIncomingTest, OtherBytesOpenAFolderMessageConnection) {
  BencodedDict hello;
  hello.SetStringObj("m", "hello");
  std::string body;
  BencodeWrite(body, BencView(hello));
  const std::string frame = BigEndian(static_cast<uint32_t>(body.size())) + body;
  const std::shared_ptr<TunnelledSocket> socket = SendFromA(frame);
  // The message reaches the folder through an accepted merge connection;
  // a folder without its files controller yet ends the exchange, and A
  // sees the stream closed.
  ASSERT_TRUE(WaitOnCore([&] { return LinesWith("recognized incoming PeerMessageConnection") == 1; }));
  EXPECT_EQ(LinesWith("created incoming merge"), 1u);
  EXPECT_TRUE(WaitOnCore([&] { return socket->state() == DataPipe::State::kClosed; }));
  OnCore([&] { socket->Close(); });
}

// The login's checks, in their order, on streams fed straight from the test.
class DirectLoginChecksTest : public TransferTest {
 protected:
  DirectLoginChecksTest() {
    std::vector<CoreListenerEntry> listeners;
    EXPECT_TRUE(transfer_.Init(UnmanagedFolderKey::Create(kIncomingSecret), nullptr, listeners, false));
    transfer_.make_controller = [this] { return MakeTestFilesController(transfer_.GetSettings(), "/data/d"); };
  }
  ~DirectLoginChecksTest() override { transfer_.Shutdown(); }

  // The folder's line for a login from the carrier, fed as one delivery.
  void Feed(const PeerID& carrier, const std::string& bytes) {
    auto socket = std::make_shared<TunnelledSocket>(*global_settings_);
    socket->DataPipeOnData(nullptr, SpanOf(bytes));
    transfer_.OnIncomingConnection(carrier, socket);
  }

  TestTransfer transfer_{creator_};
  const PeerID peer_ = PeerID::FromString("3000000000000000000000000000000000000031");
};

TEST_F(DirectLoginChecksTest, EachCheckRefusesWithItsLine) {
  const ByteVector share = transfer_.GetShareId();
  transfer_.OnPeerFound(peer_, SockAddr::Parse("203.0.113.9:4000"), TRANSPORT::TCP, 0x03010002, ByteVector(),
                        false);
  ByteVector other_share = share;
  other_share[0] ^= 0xFF;
  struct Step {
    const char* name;
    std::function<void()> setup;
    ByteVector share;
    const char* line;
  };
  const std::vector<Step> steps = {
      {"another share", [] {}, other_share, "load torrent failed: no such share id"},
      {"a critical error",
       [&] {
         transfer_.GetFolderState()->SetError(
             std::make_shared<TransferCriticalError>(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_PERMISSIONS, ""));
       },
       share, "load torrent failed: share can't seed"},
      {"no files controller", [&] { transfer_.GetFolderState()->ClearErrors(ErrorScope::kFolderPath); }, share,
       "load torrent failed: share has no fc"},
      {"a controller still loading", [&] { transfer_.RecreateFilesController(false); }, share,
       "load torrent failed: fc is loading"},
      {"a loaded controller, an encrypted session",
       [&] {
         transfer_.GetFilesController()->SetInitialized();
         transfer_.OnPeerFound(peer_, SockAddr::Parse("203.0.113.9:4000"), TRANSPORT::TCP, 0x03010002,
                               ByteVector(), true);
       },
       share, "encrypted session does not support direct torrents"},
      {"every check passed",
       [&] {
         transfer_.OnPeerFound(peer_, SockAddr::Parse("203.0.113.9:4000"), TRANSPORT::TCP, 0x03010002,
                               ByteVector(), false);
       },
       share, "load torrent failed: can't load"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.setup();
    log_.Clear();
    Feed(peer_, Packet(kV3, LoginBody(step.share, peer_)));
    EXPECT_EQ(LinesWith(step.line), 1u) << ::testing::PrintToString(log_.Lines());
    EXPECT_EQ(LinesWith("got login - peer:"), 1u);
  }
  // A record gone between the tunnel's report and the login.
  transfer_.RemovePeer(peer_);
  log_.Clear();
  Feed(peer_, Packet(kV3, LoginBody(share, peer_)));
  EXPECT_EQ(LinesWith("PeerMessageConnection for unknown peer"), 1u);
}

}  // namespace transfer_incoming_test
}  // namespace zuza
