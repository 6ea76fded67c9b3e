#pragma once
// The interface priority of a connection, which both ends of a tunnel add
// up to rank parallel tunnels (lower is better): 10000 over a relay; else
// 1000 when the connection's local address belongs to a wireless interface
// (kind 1 in the interface list) and 100 otherwise, also when no interface
// holds the address.
//
// Threads: any; the interface list is read from the system on each call.

#include <cstdint>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "netconfig/network_interfaces.h"

namespace zuza {

class DataPipe;

inline constexpr int32_t kInterfacePriorityRelay = 10000;
inline constexpr int32_t kInterfacePriorityWireless = 1000;
inline constexpr int32_t kInterfacePriorityDefault = 100;

// The port of local_address is ignored.
int32_t GetInterfacePriority(TRANSPORT transport, const SockAddr& local_address,
                             const NetworkInterfaceList& interfaces);
// Of the connection's transport and local address, with the machine's
// interfaces (not read for a relay connection).
int32_t GetInterfacePriority(const DataPipe& connection);

}  // namespace zuza
