#pragma once
// UDPSocketBase and its three wrappers: one object per connection over a
// datagram transport, owned by its UDPStreamSocket. A wrapper forwards the
// pipe's requests to its transport socket and turns the transport's events
// into pipe states (1 connected, 3 closed), writable signals to the pipe
// above the stream pipe, received bytes for the stream pipe's incoming
// buffer, and DataPipeErrors with context "UDPSocket".
//
// The first- and second-generation transports report through their
// context's callbacks (InstallUtpStreamCallbacks, InstallUtp2StreamCallbacks),
// which find the wrapper through the socket's user data. The third
// generation reports through UTP3SocketWrapper's event-handler part, which
// its socket holds without owning it.
//
// Threads: everything here runs on the manager thread of the connection's
// UDPSocketManager, which alone drives the transports' contexts; no locks.
// Deleting a wrapper closes its transport socket (third generation: closes
// it and schedules its removal, which waits for the Fin to reach the peer);
// a detached UTP3SocketWrapper cannot be reached by its old socket, whose
// handler was replaced before the socket was closed.

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "utp/utp.h"
#include "utp2/utp2.h"
#include "utp3/socket.h"

namespace zuza {

class UDPSocketManager;
class UDPStreamSocket;

class UDPSocketBase {
 public:
  UDPSocketBase() = default;
  virtual ~UDPSocketBase() = default;
  UDPSocketBase(const UDPSocketBase&) = delete;
  UDPSocketBase& operator=(const UDPSocketBase&) = delete;

  virtual UDPSocketManager* GetManager() const = 0;
  virtual SockAddr GetPeerAddress() const = 0;
  virtual SockAddr GetLocalAddress() const = 0;
  // The bytes the transport accepted.
  virtual size_t Write(std::span<const uint8_t> bytes) = 0;
  // 0 on success.
  virtual int Connect(UDPSocketManager& manager, const SockAddr& peer) = 0;
  virtual TRANSPORT GetTransport() const = 0;
  // The pipe delivered that many bytes upward.
  virtual void ReadDrained(uint64_t delivered) = 0;
  struct ByteCounts {
    uint64_t sent = 0;
    uint64_t received = 0;
  };
  virtual ByteCounts GetByteCounts() const = 0;
  // The transport's round-trip estimate; none before its first sample.
  virtual std::optional<uint64_t> GetRoundTripMicros() const = 0;
  virtual std::string GetName() const = 0;
  virtual void RequestWritable() = 0;

  UDPStreamSocket* pipe() const { return pipe_; }
  void set_pipe(UDPStreamSocket* pipe) { pipe_ = pipe; }

 private:
  UDPStreamSocket* pipe_ = nullptr;  // the owner, null until attached
};

// The first- and second-generation wrappers, one shape over the engine of
// their socket type; its calls stand beside the members.
template <typename Socket>
class GenerationSocketWrapper final : public UDPSocketBase {
 public:
  GenerationSocketWrapper() = default;
  // An accepted socket: the wrapper becomes its user data.
  explicit GenerationSocketWrapper(Socket* socket);
  ~GenerationSocketWrapper() override;

  UDPSocketManager* GetManager() const override;
  SockAddr GetPeerAddress() const override;
  // Unspecified where the engine names no local address (second generation).
  SockAddr GetLocalAddress() const override;
  size_t Write(std::span<const uint8_t> bytes) override;
  int Connect(UDPSocketManager& manager, const SockAddr& peer) override;
  TRANSPORT GetTransport() const override;
  // Only the first generation is told of drained reads.
  void ReadDrained(uint64_t delivered) override;
  ByteCounts GetByteCounts() const override;
  std::optional<uint64_t> GetRoundTripMicros() const override;
  std::string GetName() const override { return {}; }
  void RequestWritable() override {}

  Socket* socket() const { return socket_; }

 private:
  Socket* socket_ = nullptr;
};

// Made once, beside the engines' calls.
extern template class GenerationSocketWrapper<UTPSocket>;
extern template class GenerationSocketWrapper<UTP2Socket>;
using UTPSocketWrapper = GenerationSocketWrapper<UTPSocket>;
using UTP2SocketWrapper = GenerationSocketWrapper<UTP2Socket>;

class UTP3SocketWrapper final : public UDPSocketBase, public Utp3::ISocketEventHandler {
 public:
  explicit UTP3SocketWrapper(UDPSocketManager& manager, std::shared_ptr<Utp3::ISocket> socket = nullptr);
  // Detaches.
  ~UTP3SocketWrapper() override;

  UDPSocketManager* GetManager() const override { return manager_; }
  SockAddr GetPeerAddress() const override;
  SockAddr GetLocalAddress() const override;
  size_t Write(std::span<const uint8_t> bytes) override;
  // 1 when the engine made no socket.
  int Connect(UDPSocketManager& manager, const SockAddr& peer) override;
  TRANSPORT GetTransport() const override { return TRANSPORT::uTP3; }
  void ReadDrained(uint64_t) override {}
  ByteCounts GetByteCounts() const override;
  std::optional<uint64_t> GetRoundTripMicros() const override;
  std::string GetName() const override;
  void RequestWritable() override;

  // Utp3::ISocketEventHandler.
  void OnData(std::span<Utp3::RecvChunk> chunks) override;
  void OnWritable() override;
  void OnError(int32_t code, std::string_view text) override;
  void OnAccept(const Utp3::SockAddr& source, const std::shared_ptr<Utp3::ISocket>& socket) override;
  void OnClose() override;

  // The handler the socket holds: the wrapper itself, not owned.
  std::shared_ptr<Utp3::ISocketEventHandler> Handler();
  bool detached() const { return !socket_; }
  const std::shared_ptr<Utp3::ISocket>& socket() const { return socket_; }

  // Received bytes delivered at least once per this many copied.
  static constexpr uint64_t kDeliveryRun = 1048575;

 private:
  // Gives the socket a do-nothing handler, closes it and has the context
  // remove it; nothing when detached.
  void Detach();

  std::shared_ptr<Utp3::ISocket> socket_;
  UDPSocketManager* manager_;
  // The name given to the socket ("O<n>", "I<n>").
  std::string name_;
  bool connected_notified_ = false;
};

// The system form of a peer address: 16 bytes for IPv4, 28 for IPv6 with its
// scope id; the length.
socklen_t PeerSystemAddress(const SockAddr& peer, sockaddr_storage* out);

// The first- and second-generation read, state and error callbacks that reach
// the stream pipes, and the accept callbacks that build their stacks.
void InstallUtpStreamCallbacks(UtpContext* context);
void InstallUtp2StreamCallbacks(Utp2Context* context);
UtpCallback UtpStreamAcceptCallback();
Utp2Callback Utp2StreamAcceptCallback();

}  // namespace zuza
