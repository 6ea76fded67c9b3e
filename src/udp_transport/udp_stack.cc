#include "udp_transport/udp_stack.h"

#include <atomic>
#include <utility>

#include "base/no_destructor.h"
#include "net/data_pipe.h"
#include "net/data_pipe_message_thread.h"
#include "net/network_thread.h"
#include "net/outgoing_connection_builder.h"
#include "netconfig/network_lock.h"
#include "udp_transport/data_pipe_udp_thread.h"
#include "udp_transport/udp_socket_manager.h"
#include "udp_transport/udp_stream_socket.h"

namespace zuza {

namespace {

struct UdpSocketManagers {
  std::unique_ptr<UDPSocketManager> managers[2];  // IPv4, IPv6
};

UdpSocketManagers& GetUdpSocketManagers() {
  // Never destroyed: the managers' threads and the stacks over them may
  // still run at exit.
  static NoDestructor<UdpSocketManagers> managers;
  return *managers;
}

std::unique_ptr<DataPipe> BuildUdpStack(const DatagramStackRequest& request) {
  UDPSocketManager* const manager =
      Network_GetUdpSocketManager(request.destination.family == SockAddr::kFamilyIPv6);
  // A manager that is not running would drop the connect task.
  if (!manager || !manager->running()) return nullptr;
  auto top = std::make_unique<DataPipeMessageThread>(*request.thread_config);
  auto owned_udp = std::make_unique<DataPipeUdpThread>(*manager);
  DataPipeUdpThread* const udp = owned_udp.get();
  DataPipe::Attach(*top, std::move(owned_udp));
  // The stream pipe belongs to the manager thread: it is made, linked and
  // connected there; the stack's stop waits for a task posted after this one.
  manager->PostTask([udp, manager, destination = request.destination, transport = request.transport,
                     server = request.server_connection] {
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

}  // namespace

void MakeUdpSocketManagers(std::shared_ptr<TransferSettings> settings, SettingsView main_settings) {
  if (!settings) return;
  NetworkLockGuard lock;
  std::unique_ptr<UDPSocketManager>* const managers = GetUdpSocketManagers().managers;
  if (!managers[0])
    managers[0] = std::make_unique<UDPSocketManager>(settings, main_settings, UdpStreamAcceptOptions());
  if (!managers[1] && main_settings->net_disable_incoming_ipv6.load(std::memory_order_relaxed) == 0) {
    managers[1] = std::make_unique<UDPSocketManager>(settings, main_settings, UdpStreamAcceptOptions());
  }
  SetDatagramStackBuilder(&BuildUdpStack);
}

UDPSocketManager* Network_GetUdpSocketManager(bool ipv6) {
  return GetUdpSocketManagers().managers[ipv6 ? 1 : 0].get();
}

}  // namespace zuza
