#pragma once
// OutgoingConnectionBuilder: the one way an outgoing connection stack is
// made. The caller fills in where to connect and over which transport, and
// Build picks the layers for the transport, stacks them and starts the
// connect; the stack reports its outcome upward through DataPipeOnState.
//
// In-process connections (INPROC) are built whole, at once, on the
// caller's thread. TCP stacks are built down to the network-thread seam on
// the caller's thread; their socket is made and connected by a task on the
// network thread (none while that thread does not take tasks). Datagram
// stacks are built by the datagram stack builder the UDP transport installs
// (SetDatagramStackBuilder): down to the UDP-thread seam on the caller's
// thread, their stream pipe made and connected by a task on the UDP socket
// manager of the destination's family. Build answers none for a datagram
// transport without an address, for UNKNOWN, without a builder, and when
// that manager does not run; the caller treats the connection as failed. It
// answers none for RELAY too: relay streams belong to peer discovery, above
// this library.
//
// Threads: a builder is filled, built and destroyed on one thread, the
// caller's (the core message thread for in-process connections).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/sockaddr.h"
#include "base/transport.h"

namespace zuza {

class DataPipe;
class RunContext;
struct DataPipeThreadConfig;

// What an outgoing datagram stack is built for: a specified address and one
// of the datagram transports (uTP, uTP2, uTP3).
struct DatagramStackRequest {
  SockAddr destination;
  TRANSPORT transport = TRANSPORT::UNKNOWN;
  bool server_connection = false;
  // The thread the stack's top delivers to; outlives the stack.
  const DataPipeThreadConfig* thread_config = nullptr;
};

// Builds the stack on the caller's thread and starts its connect; none when
// it cannot (the caller treats the connection as failed).
using DatagramStackBuilder = std::unique_ptr<DataPipe> (*)(const DatagramStackRequest& request);

// Installed by the UDP transport, above this library, when it makes its
// socket managers; kept for the process. Any thread.
void SetDatagramStackBuilder(DatagramStackBuilder builder);

class OutgoingConnectionBuilder {
 public:
  // thread_config: the thread the cross-thread layers of a network stack
  // deliver to; it must outlive the stacks built (the process-wide default
  // does); null stands for it. In-process stacks have no such layer.
  void Init(std::shared_ptr<RunContext> run_context, const DataPipeThreadConfig* thread_config);
  // Connect by name: resolved by the socket layer.
  void SetDestination(std::string_view host, uint16_t port, TRANSPORT transport);
  void SetAddress(const SockAddr& address, TRANSPORT transport);
  // A connection to one of the service's own servers (trackers, the
  // management server).
  void SetServerConnection(bool server_connection);

  // The top pipe of the new stack, or none.
  std::unique_ptr<DataPipe> Build();
  // Lets go of the texts and the run context.
  void Destroy();

 private:
  std::unique_ptr<DataPipe> BuildDirectConn();
  std::unique_ptr<DataPipe> BuildTcp();
  std::unique_ptr<DataPipe> BuildDatagram();

  std::shared_ptr<RunContext> run_context_;
  std::string host_;
  uint16_t port_ = 0;
  SockAddr destination_;
  TRANSPORT transport_ = TRANSPORT::UNKNOWN;
  // The encrypt handler and the encryption layer above the stack come with
  // the encryption layer (SetEncryptHandler). Relay streams are not built
  // here: they live inside peer discovery's relay connections.
  bool server_connection_ = false;
  const DataPipeThreadConfig* thread_config_ = nullptr;
};

}  // namespace zuza
