#pragma once
// Two devices joined by one real tunnel on a pair of in-process pipes, on
// the real core message thread, with peer message connections over its
// streams. Device A opens connections (as the merge or an invite does); the
// accepting side B builds one on every stream A opens, as the folder
// transfer does, named "incoming merge". Each side records what its
// callback is told. Tests may also feed a connection's stream bytes in
// slices of their choice (Feed), as if the tunnel delivered them so.
//
// Everything the connections and tunnels touch is touched on the core
// thread (OnCore); the test thread only waits (WaitOnCore).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "codec/benc_dict.h"
#include "codec/bencoding.h"
#include "core/message_thread_fixture.h"
#include "core/run_context.h"
#include "discovery/tunnel_connection.h"
#include "discovery/tunnelled_socket.h"
#include "discovery/tunnelled_socket_opener.h"
#include "peers/vavo_peer.h"
#include "identity/peer_id.h"
#include "net/in_proc_pipe.h"
#include "net/in_proc_stack.h"
#include "peer_messaging/peer_message_connection.h"
#include "peer_messaging/peer_message_connection_callback.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"

namespace zuza {

inline constexpr uint32_t kPeerVersionPlainOnly = 0x0104001A;
inline constexpr uint32_t kPeerVersionCompressing = 0x0104001B;

// What an owner is told, in order. An owner may also act on a message
// (on_message), e.g. drop its connection from inside the call.
class RecordingMessageCallback : public PeerMessageConnectionCallback {
 public:
  void OnPeerMessage(PeerMessageConnection* connection, const BencodedDict& message) override {
    std::string bytes;
    BencodeWrite(bytes, BencView(message));
    messages.push_back(bytes);
    if (on_message) on_message(connection, message);
  }
  void OnPeerMessageConnected(PeerMessageConnection* connection) override {
    ++connected_calls;
    if (on_connected) on_connected(connection);
  }

  // The bencoding of each dictionary; "de" is the empty one that ends a
  // connection.
  std::vector<std::string> messages;
  int connected_calls = 0;
  std::function<void(PeerMessageConnection*, const BencodedDict&)> on_message;
  std::function<void(PeerMessageConnection*)> on_connected;
};

// One device: its tunnel to the other, its record of the other device and
// the connections it holds.
struct MessageDevice : public TunnelledSocketOpener {
  const TransferSettings& socket_settings() const override { return *context->settings(); }
  bool OpenTunneledConnection(const PeerID& peer_id, const std::shared_ptr<TunnelledSocket>& socket) override {
    ++open_calls;
    if (!tunnel || !(peer_id == tunnel->remote_peer_id())) return false;
    tunnel->OpenSocket(socket);
    return true;
  }

  std::shared_ptr<RunContext> context;
  std::unique_ptr<TunnelConnection> tunnel;
  std::shared_ptr<VavoPeer> peer;
  RecordingMessageCallback callback;
  // Opened by this device, or built on the streams the other one opened.
  std::vector<std::shared_ptr<PeerMessageConnection>> connections;
  int open_calls = 0;
  // When set, takes every stream the other device opens instead of a new
  // peer message connection (tests of other stream users).
  std::function<void(TunnelledSocket*)> on_incoming_socket;
};

// Base is MessageThreadTest or a fixture built on it (one that also runs
// files controllers, say): the tunnels use its core thread.
template <class Base>
class PeerMessageTestOn : public Base {
 protected:
  using Base::OnCore;
  using Base::WaitOnCore;
  using Base::SyncWithMessageThread;

  void TearDown() override {
    Disconnect();
    Base::TearDown();
  }

  // Closes every connection and both tunnels and stops the tunnels' stacks;
  // Connect may then build a new pair.
  void Disconnect() {
    for (MessageDevice* device : {&a_, &b_}) {
      OnCore([&] {
        for (const auto& connection : device->connections) connection->Close();
        device->connections.clear();
        if (device->tunnel) device->tunnel->Close();
      });
      if (device->tunnel) StopStack(std::move(device->tunnel), [] { SyncWithMessageThread(); });
      OnCore([&] {
        device->peer.reset();
        device->callback = RecordingMessageCallback();
        device->open_calls = 0;
        device->on_incoming_socket = nullptr;
      });
    }
  }

  // Builds the two tunnels and waits until both are connected. Each side's
  // record of the other carries the version that side was told.
  void Connect(uint32_t version_of_b_at_a, uint32_t version_of_a_at_b) {
    static uint16_t next_port = 20000;
    const SockAddr meeting = SockAddr::Parse(("10.9.7.1:" + std::to_string(next_port++)).c_str());
    MakeDevice(a_, id_a_, id_b_, version_of_b_at_a, meeting);
    MakeDevice(b_, id_b_, id_a_, version_of_a_at_b, meeting);
    ASSERT_TRUE(WaitOnCore([&] {
      return a_.tunnel->state() == DataPipe::State::kConnected && b_.tunnel->state() == DataPipe::State::kConnected;
    }));
  }

  // A opens a connection to B and greets B over it, as every exchange
  // starts with a message from the opening side: the tunnel hands B the
  // stream with its first data. Returns once B's connection took the
  // greeting; B's record of messages is then cleared.
  std::shared_ptr<PeerMessageConnection> OpenFromA(const std::string& name = "outgoing merge") {
    std::shared_ptr<PeerMessageConnection> connection = OpenFromAUnaccepted(name);
    OnCore([&] {
      BencodedDict hello;
      hello.SetStringObj("hello", name);
      connection->SendMessage(hello);
    });
    EXPECT_TRUE(WaitOnCore([&] {
      if (b_.callback.messages.empty()) return false;
      b_.callback.messages.clear();
      return true;
    }));
    return connection;
  }

  // A opens a connection and waits until its stream connected, whatever B
  // made of the stream.
  std::shared_ptr<PeerMessageConnection> OpenFromAUnaccepted(const std::string& name = "outgoing merge") {
    std::shared_ptr<PeerMessageConnection> connection;
    auto opened = std::make_shared<bool>(false);
    OnCore([&] {
      connection = NewConnection(a_, name);
      EXPECT_TRUE(connection->Open(a_, [opened](PeerMessageConnection*) { *opened = true; }));
    });
    EXPECT_TRUE(WaitOnCore([&] { return *opened; }));
    return connection;
  }

  // A connection of the device's owner, listed in its peer record.
  std::shared_ptr<PeerMessageConnection> NewConnection(MessageDevice& device, const std::string& name) {
    auto connection = std::make_shared<PeerMessageConnection>(device.peer, &device.callback, name);
    device.peer->AddMessageConnection(connection);
    device.connections.push_back(connection);
    return connection;
  }

  // The version a discovery result reported for the device.
  static void SetPeerVersion(VavoPeer& peer, uint32_t version) {
    peer.UpdateFound(SockAddr(), TRANSPORT::INPROC, version, ByteVector(), false);
  }

  // Bytes arriving on a stream as one delivery from the tunnel.
  static void Feed(TunnelledSocket& socket, std::string_view bytes) { socket.DataPipeOnData(nullptr, SpanOf(bytes)); }

  static std::string BigEndian32(uint32_t value) {
    std::string word(4, '\0');
    for (int i = 0; i < 4; ++i) word[i] = static_cast<char>(value >> (24 - 8 * i));
    return word;
  }
  static std::string Frame(std::string_view body) { return BigEndian32(static_cast<uint32_t>(body.size())) + std::string(body); }

  MessageDevice a_;
  MessageDevice b_;
  PeerID id_a_ = PeerID::FromString("2000000000000000000000000000000000000001");
  PeerID id_b_ = PeerID::FromString("1000000000000000000000000000000000000002");

 private:
  void MakeDevice(MessageDevice& device, const PeerID& local, const PeerID& remote, uint32_t remote_version,
                  const SockAddr& meeting) {
    device.context = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
    OnCore([&] {
      device.peer = std::make_shared<VavoPeer>(device.context->settings(), remote, 0, nullptr,
                                               SettingsView(g_main_settings));
      SetPeerVersion(*device.peer, remote_version);
      DataPipe prototype;
      device.tunnel =
          std::make_unique<TunnelConnection>(prototype, device.context, remote, local, 0x03010002, 0, SockAddr());
      DataPipe::Attach(*device.tunnel, std::make_unique<InProcPipe>(nullptr, meeting));
      device.tunnel->SetIncomingSocketCallback([this, &device](TunnelConnection*, TunnelledSocket* socket) {
        if (device.on_incoming_socket) {
          device.on_incoming_socket(socket);
          return;
        }
        NewConnection(device, "incoming merge")->AttachSocket(socket->shared_from_this());
      });
    });
  }
};

using PeerMessageTest = PeerMessageTestOn<MessageThreadTest>;

}  // namespace zuza
