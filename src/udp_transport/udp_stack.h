#pragma once
// The process's UDP stack: its two UDP socket managers (IPv4, and IPv6
// unless net.disable_incoming_ipv6), made once and kept for the process
// (their sockets are closed at shutdown), and the outgoing datagram stacks
// the connection builder gets over them.
//
// Threads: MakeUdpSocketManagers by the network thread's owner (the
// session) before Network_Initialize; Network_GetUdpSocketManager under the
// network lock.

#include <memory>

#include "settings/settings_view.h"

namespace zuza {

class TransferSettings;
class UDPSocketManager;

// With the global settings store: makes the managers not made yet, under
// the network lock, and installs the datagram stack builder of
// OutgoingConnectionBuilder. Null makes nothing. main_settings is handed to
// the managers and says whether the IPv6 one is made.
void MakeUdpSocketManagers(std::shared_ptr<TransferSettings> settings, SettingsView main_settings);

// The UDP socket manager of the family, null when none was made.
UDPSocketManager* Network_GetUdpSocketManager(bool ipv6);

}  // namespace zuza
