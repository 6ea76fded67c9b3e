#include "discovery/interface_priority.h"

#include "net/data_pipe.h"

namespace zuza {

int32_t GetInterfacePriority(TRANSPORT transport, const SockAddr& local_address,
                             const NetworkInterfaceList& interfaces) {
  if (transport == TRANSPORT::RELAY) return kInterfacePriorityRelay;
  SockAddr address = local_address;
  address.port = 0;
  for (const auto& [name, interface] : interfaces) {
    for (const SockAddr& held : interface.addresses) {
      // Scope ids may differ between the listing and the socket's view.
      if (!held.Equals(address)) continue;
      return interface.type == 1 ? kInterfacePriorityWireless : kInterfacePriorityDefault;
    }
  }
  return kInterfacePriorityDefault;
}

int32_t GetInterfacePriority(const DataPipe& connection) {
  const TRANSPORT transport = connection.GetTransport();
  if (transport == TRANSPORT::RELAY) return kInterfacePriorityRelay;
  return GetInterfacePriority(transport, connection.GetLocalAddr(), GetNetworkInterfaces());
}

}  // namespace zuza
