#include "net/outgoing_connection_builder.h"

#include <utility>

#include "net/data_pipe.h"
#include "net/in_proc_pipe.h"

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
  // The relay path (RelayConnection::OpenRelayedSocket) comes with the relay
  // layer.
  if (transport_ == TRANSPORT::RELAY) return nullptr;
  return BuildDirectConn();
}

std::unique_ptr<DataPipe> OutgoingConnectionBuilder::BuildDirectConn() {
  if (transport_ == TRANSPORT::INPROC) return std::make_unique<InProcPipe>(run_context_, destination_);
  // TCP: a DataPipeMessageThread on thread_config_ over a
  // DataPipeNetworkThread, whose TcpSocketPipe a GenericNetworkTask makes and
  // connects on the network thread. The datagram transports: a
  // DataPipeMessageThread over a DataPipeUdpThread, whose UDPStreamSocket the
  // UDP socket manager makes; none without a destination address. Both come
  // with the socket layer.
  return nullptr;
}

void OutgoingConnectionBuilder::Destroy() {
  host_.clear();
  host_.shrink_to_fit();
  run_context_.reset();
}

}  // namespace zuza
