#pragma once
// The connection states of a socket. Each state is a stateless singleton: a
// socket points at its current state, hands it every event (the owner's
// Connect, Close and Write, a control packet from its service queue, the
// peer's Fin reached in the ordered stream, a retransmission timeout) and
// installs the state the handler returns (Socket::SetState). Handlers tell
// the owner what happened through the socket's event handler.
//
// Threads: the state objects hold no data and are shared by every socket of
// every context; their handlers run on the thread that drives the socket's
// context, one socket at a time. The table is built once, thread-safely, on
// first use and lives until the program exits.

#include <cstdint>
#include <string>
#include <string_view>

#include "utp3/ack_packet.h"
#include "utp3/packet_format.h"
#include "utp3/sock_addr.h"

namespace zuza {

namespace Utp3 {

class Socket;

// The states in table order.
enum class SocketStateIndex : uint32_t {
  Listen = 0,
  SynAcked = 1,
  Disconnected = 2,
  SynSent = 3,
  Connected = 4,
  Disconnecting = 5,
};

// The default behaviour, used wherever a state does not override it.
class SocketState {
 public:
  explicit SocketState(std::string_view name) : name_(name) {}
  virtual ~SocketState() = default;
  SocketState(const SocketState&) = delete;
  SocketState& operator=(const SocketState&) = delete;

  // Throws std::runtime_error "No connection could be established".
  virtual const SocketState* Connect(const SockAddr& remote, Socket& socket) const;
  // Queues a Fin after what the Nagle delay holds; disconnecting.
  virtual const SocketState* Close(Socket& socket) const;
  // Accepts nothing and clears the writable request.
  virtual const SocketState* Write(Socket& socket, UserData data, uint64_t& accepted, int64_t now_us) const;
  // The common handler: a Reset fails the connection (102), a SynAck is
  // ignored, anything else is answered with a Reset to its source.
  virtual const SocketState* OnPacket(Socket& socket, const SockAddr& source, const PacketHeader& header,
                                      int64_t now_us) const;
  // Resets the peer and reports the close; disconnected.
  virtual const SocketState* OnFin(const SockAddr& remote, Socket& socket) const;
  // n is the timer's firings in a row; the fourth fails the connection.
  virtual const SocketState* OnTimeout(uint64_t n, Socket& socket) const;
  // The base of the retransmission timer's back-off in this state.
  virtual double BackoffBase() const { return 2.0; }
  // The connection is being set up: its timeout runs whatever the peer
  // acknowledges.
  virtual bool InHandshake() const { return false; }

  const std::string& name() const { return name_; }

 protected:
  // A Reset to the remote address, the owner's OnError(101, text);
  // disconnected.
  const SocketState* FailWithTimeout(Socket& socket, std::string_view text) const;

 private:
  std::string name_;
};

// A state with nothing to shut down: Close reports OnClose at once.
class InstantCloseSocketState : public SocketState {
 public:
  using SocketState::SocketState;
  const SocketState* Close(Socket& socket) const override;
};

class ListenState final : public InstantCloseSocketState {
 public:
  ListenState() : InstantCloseSocketState("listen") {}
  const SocketState* OnPacket(Socket& socket, const SockAddr& source, const PacketHeader& header,
                              int64_t now_us) const override;
  const SocketState* OnFin(const SockAddr& remote, Socket& socket) const override;
};

class DisconnectedState final : public InstantCloseSocketState {
 public:
  DisconnectedState() : InstantCloseSocketState("disconnected") {}
  const SocketState* Connect(const SockAddr& remote, Socket& socket) const override;
  const SocketState* OnPacket(Socket& socket, const SockAddr& source, const PacketHeader& header,
                              int64_t now_us) const override;
  const SocketState* OnFin(const SockAddr& remote, Socket& socket) const override;
  const SocketState* OnTimeout(uint64_t n, Socket& socket) const override;
};

class SynSentState final : public SocketState {
 public:
  SynSentState() : SocketState("syn_sent") {}
  const SocketState* OnPacket(Socket& socket, const SockAddr& source, const PacketHeader& header,
                              int64_t now_us) const override;
  const SocketState* OnTimeout(uint64_t n, Socket& socket) const override;
  double BackoffBase() const override { return 1.0; }
  bool InHandshake() const override { return true; }

  // The peer's SynAck: agrees the packet size, caps the sending rate from
  // the peer's receive limit, echoes a SynAck and connects. A SynAck
  // offering less than a packet with room for a selective acknowledgement
  // is ignored.
  static const SocketState* MakeHackAndConnect(Socket& socket, const PacketHeader& header);
};

class SynAckedState final : public SocketState {
 public:
  SynAckedState() : SocketState("syn_acked") {}
  const SocketState* OnPacket(Socket& socket, const SockAddr& source, const PacketHeader& header,
                              int64_t now_us) const override;
  const SocketState* OnTimeout(uint64_t n, Socket& socket) const override;
  bool InHandshake() const override { return true; }
};

class ConnectedState final : public SocketState {
 public:
  ConnectedState() : SocketState("connected") {}
  const SocketState* Write(Socket& socket, UserData data, uint64_t& accepted, int64_t now_us) const override;
  const SocketState* OnPacket(Socket& socket, const SockAddr& source, const PacketHeader& header,
                              int64_t now_us) const override;
};

class DisconnectingState final : public SocketState {
 public:
  DisconnectingState() : SocketState("disconnecting") {}
  const SocketState* OnPacket(Socket& socket, const SockAddr& source, const PacketHeader& header,
                              int64_t now_us) const override;
  // Once the peer has acknowledged the Fin and everything before it, the
  // close is complete but for the peer's Reset, which may have been lost:
  // the timer's firing then closes (OnClose). Before, the default.
  const SocketState* OnTimeout(uint64_t n, Socket& socket) const override;
};

// The singleton of a state.
const SocketState* GetSocketState(SocketStateIndex index);

// The smallest packet size a connection agrees to: a header, a rate report
// and a selective acknowledgement's smallest body fit in it.
inline constexpr uint64_t kMinAgreedPacketSize = 80;

}  // namespace Utp3

}  // namespace zuza
