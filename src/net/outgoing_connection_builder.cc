#include "net/outgoing_connection_builder.h"

#include <utility>

#include "base/process_hook.h"
#include "net/data_pipe.h"
#include "net/data_pipe_message_thread.h"
#include "net/data_pipe_network_thread.h"
#include "net/data_pipe_thread_config.h"
#include "net/in_proc_pipe.h"
#include "net/network_thread.h"
#include "net/socket.h"
#include "net/tcp_socket_pipe.h"
#include "net/tcp_socket_wrapper.h"

namespace zuza {

namespace {

struct DatagramStackTag {};
using DatagramStackHook = ProcessHook<DatagramStackBuilder, DatagramStackTag>;

}  // namespace

void SetDatagramStackBuilder(DatagramStackBuilder builder) {
  DatagramStackHook::Install(builder);
}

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
  const DatagramStackBuilder build = DatagramStackHook::Installed();
  if (!build) return nullptr;
  DatagramStackRequest request;
  request.destination = destination_;
  request.transport = transport_;
  request.server_connection = server_connection_;
  request.thread_config = thread_config_ ? thread_config_ : &DataPipeThreadConfig::GetDefaultConfig();
  return build(request);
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
