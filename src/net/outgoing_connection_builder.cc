#include "net/outgoing_connection_builder.h"

#include <utility>

#include "net/data_pipe.h"
#include "net/data_pipe_message_thread.h"
#include "net/data_pipe_network_thread.h"
#include "net/data_pipe_thread_config.h"
#include "net/data_pipe_udp_thread.h"
#include "net/in_proc_pipe.h"
#include "net/network_thread.h"
#include "net/socket.h"
#include "net/tcp_socket_pipe.h"
#include "net/tcp_socket_wrapper.h"
#include "net/udp_socket_manager.h"
#include "net/udp_stream_socket.h"

namespace zuza {

void OutgoingConnectionBuilder::Init(std::shared_ptr<RunContext> run_context,
                                     const DataPipeThreadConfig* thread_config) {
  run_context_ = std::move(run_context);
  host_.clear();
  port_ = 0;
  destination_.InitAny(kPreferIPv6);
  transport_ = TRANSPORT::UNKNOWN;
  server_connection_ = false;
  thread_config_ = thread_config;
}

void OutgoingConnectionBuilder::SetDestination(std::string_view host, uint16_t port, TRANSPORT transport) {
  host_.assign(host);
  port_ = port;
  transport_ = transport;
}

void OutgoingConnectionBuilder::SetAddress(const SockAddr& address, TRANSPORT transport) {
  destination_ = address;
  transport_ = transport;
}

void OutgoingConnectionBuilder::SetServerConnection(bool server_connection) {
  server_connection_ = server_connection;
}

std::unique_ptr<DataPipe> OutgoingConnectionBuilder::Build() {
  // A relay stream lives inside a relay server connection, which belongs to
  // peer discovery (RelayConnection::OpenRelayedSocket); this library cannot
  // reach it, so the check connection opens relay streams itself.
  if (transport_ == TRANSPORT::RELAY) return nullptr;
  return BuildDirectConn();
}

std::unique_ptr<DataPipe> OutgoingConnectionBuilder::BuildDirectConn() {
  if (transport_ == TRANSPORT::INPROC) return std::make_unique<InProcPipe>(run_context_, destination_);
  if (transport_ == TRANSPORT::TCP) return BuildTcp();
  return BuildDatagram();
}

std::unique_ptr<DataPipe> OutgoingConnectionBuilder::BuildDatagram() {
  // UNKNOWN names no datagram transport to connect with.
  if (transport_ != TRANSPORT::uTP && transport_ != TRANSPORT::uTP2 && transport_ != TRANSPORT::uTP3) {
    return nullptr;
  }
  if (!IsSpecifiedAddress(destination_)) return nullptr;
  UDPSocketManager* const manager =
      Network_GetUdpSocketManager(destination_.family == SockAddr::kFamilyIPv6);
  // A manager that is not running would drop the connect task.
  if (!manager || !manager->running()) return nullptr;
  const DataPipeThreadConfig& config = thread_config_ ? *thread_config_ : DataPipeThreadConfig::GetDefaultConfig();
  auto top = std::make_unique<DataPipeMessageThread>(config);
  auto owned_udp = std::make_unique<DataPipeUdpThread>(*manager);
  DataPipeUdpThread* const udp = owned_udp.get();
  DataPipe::Attach(*top, std::move(owned_udp));
  // The stream pipe belongs to the manager thread: it is made, linked and
  // connected there; the stack's stop waits for a task posted after this one.
  manager->PostTask([udp, manager, destination = destination_, transport = transport_,
                     server = server_connection_] {
    auto owned = std::make_unique<UDPStreamSocket>(destination, transport, GetNetworkBandwidthChannel(), server,
                                                   /*incoming=*/false);
    UDPStreamSocket* const stream = owned.get();
    DataPipe::Attach(*udp, std::move(owned));
    // A connect that fails at once leaves the stack unconnected; its owner's
    // time-outs end it.
    stream->Connect(*manager, destination, transport);
  });
  return top;
}

std::unique_ptr<DataPipe> OutgoingConnectionBuilder::BuildTcp() {
  const DataPipeThreadConfig& config = thread_config_ ? *thread_config_ : DataPipeThreadConfig::GetDefaultConfig();
  auto top = std::make_unique<DataPipeMessageThread>(config);
  auto owned_network = std::make_unique<DataPipeNetworkThread>();
  DataPipeNetworkThread* const network = owned_network.get();
  DataPipe::Attach(*top, std::move(owned_network));
  // The socket belongs to the network thread: it is made, linked and
  // connected there. The stack cannot be torn down before this task has run
  // (its stop waits for a task posted to the same thread after this one).
  const bool posted = Network_PostTask([network, destination = destination_, server = server_connection_,
                                        host = host_, port = port_] {
    // Server connections are exempt from the rate limits and do not bind to
    // the configured outgoing address.
    auto* wrapper = new TcpSocketWrapper(nullptr, server);
    if (server) wrapper->ClearOptions(Socket::kRestricted);
    DataPipe::Attach(*network, std::make_unique<TcpSocketPipe>(wrapper, destination, /*incoming=*/false));
    if (!host.empty()) {
      wrapper->Connect(host, port);
    } else {
      wrapper->ConnectTo(destination);
    }
  });
  if (!posted) {
    // No network thread to connect on: the caller treats the connection as
    // failed rather than waiting for a stack that never moves.
    top->DeleteLower();
    return nullptr;
  }
  return top;
}

void OutgoingConnectionBuilder::Destroy() {
  host_.clear();
  host_.shrink_to_fit();
  run_context_.reset();
}

}  // namespace zuza
