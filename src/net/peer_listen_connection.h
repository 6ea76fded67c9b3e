#pragma once
// PeerListenConnection: the listening socket of peer connections. Each
// accepted connection becomes a TCP stack (TcpSocketPipe, DataPipeNetworkThread,
// DataPipeMessageThread on the core message thread) that is handed to the
// incoming-connection handler (net/incoming_connections.h); while incoming
// connections are refused, or no handler is installed, it is closed at once.
// Until its peer proves a folder key it is one of the pending connections
// whose number is capped per address and in total
// (net/pending_incoming_connections.h). Out of descriptors, accepting pauses
// (net/listen_socket.h).
//
// Threads: network thread (made and bound there or under the network lock,
// like every socket); its owner deletes it with DeleteSocket.

#include <cstdint>

#include "net/listen_socket.h"

namespace zuza {

class PeerListenConnection : public ListenSocket {
 public:
  PeerListenConnection() : ListenSocket("PeerListenConnection") {}
  // Accepts until no connection is pending.
  void OnEvent(uint32_t readiness) override;
  const char* GetClassName() const override { return "PeerListenConnection"; }
};

}  // namespace zuza
