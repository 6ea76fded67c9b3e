#include "utp3/socket_state.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>

#include "utp3/context.h"
#include "utp3/socket.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr uint64_t kPacketSizeUnit = 16;

struct StateTable {
  // Made in this order; looked up by SocketStateIndex.
  StateTable() {
    auto listen = std::make_shared<ListenState>();
    auto disconnected = std::make_shared<DisconnectedState>();
    auto syn_sent = std::make_shared<SynSentState>();
    auto disconnecting = std::make_shared<DisconnectingState>();
    auto syn_acked = std::make_shared<SynAckedState>();
    auto connected = std::make_shared<ConnectedState>();
    states = {listen, syn_acked, disconnected, syn_sent, connected, disconnecting};
  }

  std::array<std::shared_ptr<const SocketState>, 6> states;
};

const SocketState* State(SocketStateIndex index) {
  return GetSocketState(index);
}

// The packet size a SynAck offering offered agrees to, or none when it
// leaves no room for a selective acknowledgement.
std::optional<uint64_t> AgreedPacketSize(const Socket& socket, uint16_t offered) {
  const uint64_t size =
      std::min<uint64_t>(socket.config().max_payload_size, offered) / kPacketSizeUnit * kPacketSizeUnit;
  if (size < kMinAgreedPacketSize) return std::nullopt;
  return size;
}

}  // namespace

const SocketState* GetSocketState(SocketStateIndex index) {
  // Built once, thread-safely, and kept until the program exits.
  static const StateTable table;
  return table.states[static_cast<size_t>(index)].get();
}

const SocketState* SocketState::Connect(const SockAddr&, Socket&) const {
  throw std::runtime_error("No connection could be established");
}

const SocketState* SocketState::Close(Socket& socket) const {
  socket.SendFin();
  return State(SocketStateIndex::Disconnecting);
}

const SocketState* SocketState::Write(Socket& socket, UserData, uint64_t& accepted, int64_t) const {
  socket.set_writable_requested(false);
  accepted = 0;
  return this;
}

const SocketState* SocketState::OnPacket(Socket& socket, const SockAddr& source, const PacketHeader& header,
                                         int64_t) const {
  switch (header.type()) {
    case PktType::Reset:
      socket.event_handler()->OnError(kErrorReset, "Connection reset by peer");
      return State(SocketStateIndex::Disconnected);
    case PktType::SynAck:
      return this;
    default:
      socket.context().SendReset(source, header.connection_id());
      return this;
  }
}

const SocketState* SocketState::OnFin(const SockAddr& remote, Socket& socket) const {
  socket.context().SendReset(remote, socket.ConnectionId());
  socket.event_handler()->OnClose();
  return State(SocketStateIndex::Disconnected);
}

const SocketState* SocketState::OnTimeout(uint64_t n, Socket& socket) const {
  if (n < 4) return this;
  return FailWithTimeout(socket, "Connection timed out");
}

const SocketState* SocketState::FailWithTimeout(Socket& socket, std::string_view text) const {
  socket.context().SendReset(socket.RemoteAddress(), socket.ConnectionId());
  socket.event_handler()->OnError(kErrorTimedOut, text);
  return State(SocketStateIndex::Disconnected);
}

const SocketState* InstantCloseSocketState::Close(Socket& socket) const {
  socket.event_handler()->OnClose();
  return this;
}

const SocketState* ListenState::OnPacket(Socket& socket, const SockAddr& source, const PacketHeader& header,
                                         int64_t now_us) const {
  switch (header.type()) {
    case PktType::Syn: {
      Context& context = socket.context();
      std::shared_ptr<Socket> accepted =
          context.AcceptSocket(source, header.connection_id(), header.sequence_number(), socket.config());
      if (!accepted) return this;
      accepted->SetState(State(SocketStateIndex::SynAcked), now_us);
      accepted->AcceptedConnection(header, now_us);
      socket.event_handler()->OnAccept(source, accepted);
      context.AddSocket(accepted);
      return this;
    }
    case PktType::Reset:
      return this;
    default:
      return SocketState::OnPacket(socket, source, header, now_us);
  }
}

const SocketState* ListenState::OnFin(const SockAddr&, Socket&) const {
  return this;
}

const SocketState* DisconnectedState::Connect(const SockAddr&, Socket& socket) const {
  socket.SendSyn();
  return State(SocketStateIndex::SynSent);
}

const SocketState* DisconnectedState::OnPacket(Socket& socket, const SockAddr& source,
                                               const PacketHeader& header, int64_t now_us) const {
  if (header.type() == PktType::Reset) return this;
  return SocketState::OnPacket(socket, source, header, now_us);
}

const SocketState* DisconnectedState::OnFin(const SockAddr&, Socket&) const {
  return this;
}

const SocketState* DisconnectedState::OnTimeout(uint64_t, Socket&) const {
  return this;
}

const SocketState* SynSentState::OnPacket(Socket& socket, const SockAddr& source, const PacketHeader& header,
                                          int64_t now_us) const {
  if (header.type() == PktType::SynAck) return MakeHackAndConnect(socket, header);
  return SocketState::OnPacket(socket, source, header, now_us);
}

const SocketState* SynSentState::MakeHackAndConnect(Socket& socket, const PacketHeader& header) {
  // A size that leaves no room for a selective acknowledgement would make
  // the connection useless; the Syn repeats until the peer offers more or
  // the connection times out.
  const std::optional<uint64_t> size = AgreedPacketSize(socket, header.length());
  if (!size) return GetSocketState(SocketStateIndex::SynSent);
  socket.SetPacketSize(*size);
  socket.CapRate(header.a());
  socket.SendSynAck(header.connection_id(), static_cast<uint16_t>(*size));
  socket.set_writable_requested(true);
  return State(SocketStateIndex::Connected);
}

const SocketState* SynSentState::OnTimeout(uint64_t n, Socket& socket) const {
  if (n <= 5) return this;
  return SocketState::OnTimeout(n, socket);
}

const SocketState* SynAckedState::OnPacket(Socket& socket, const SockAddr& source, const PacketHeader& header,
                                           int64_t now_us) const {
  switch (header.type()) {
    case PktType::Syn:
      return this;
    case PktType::SynAck: {
      // The connector's SynAck carries the size both sides agree to; the
      // acceptor takes it too, so that neither sends larger packets than
      // the other offered.
      const std::optional<uint64_t> size = AgreedPacketSize(socket, header.length());
      if (!size) return this;
      socket.SetPacketSize(*size);
      socket.CapRate(header.a());
      socket.set_writable_requested(true);
      return State(SocketStateIndex::Connected);
    }
    default:
      return SocketState::OnPacket(socket, source, header, now_us);
  }
}

const SocketState* SynAckedState::OnTimeout(uint64_t n, Socket& socket) const {
  if (n < 2) return this;
  return FailWithTimeout(socket, "Incoming connection timed out");
}

const SocketState* ConnectedState::Write(Socket& socket, UserData data, uint64_t& accepted,
                                         int64_t now_us) const {
  socket.set_writable_requested(true);
  accepted = socket.send_queue().Write(data, socket.ConnectionId(), now_us);
  return this;
}

const SocketState* ConnectedState::OnPacket(Socket& socket, const SockAddr& source,
                                            const PacketHeader& header, int64_t now_us) const {
  if (header.type() == PktType::Syn || header.type() == PktType::SynAck) return this;
  return SocketState::OnPacket(socket, source, header, now_us);
}

const SocketState* DisconnectingState::OnPacket(Socket& socket, const SockAddr& source,
                                                const PacketHeader& header, int64_t now_us) const {
  if (header.type() == PktType::Reset) {
    socket.event_handler()->OnClose();
    return State(SocketStateIndex::Disconnected);
  }
  return SocketState::OnPacket(socket, source, header, now_us);
}

const SocketState* DisconnectingState::OnTimeout(uint64_t n, Socket& socket) const {
  if (!socket.send_queue().Drained()) return SocketState::OnTimeout(n, socket);
  socket.event_handler()->OnClose();
  return State(SocketStateIndex::Disconnected);
}

}  // namespace Utp3

}  // namespace zuza
