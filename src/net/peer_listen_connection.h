#pragma once
// PeerListenConnection: the listening socket of peer connections. Each
// accepted connection becomes a TCP stack (TcpSocketPipe, DataPipeNetworkThread,
// DataPipeMessageThread on the core message thread) that is handed to the
// incoming-connection handler (net/incoming_connections.h); while incoming
// connections are refused, or no handler is installed, it is closed at once.
// Until its peer proves a folder key it is one of the pending connections
// whose number is capped per address and in total
// (net/pending_incoming_connections.h).
//
// Threads: network thread (made and bound there or under the network lock,
// like every socket); its owner deletes it with DeleteSocket.

#include <cstdint>

#include "net/socket.h"

namespace zuza {

class PeerListenConnection : public Socket {
 public:
  // Accepts until no connection is pending.
  void OnEvent(uint32_t readiness) override;
  uint32_t GetEventMask() override { return kWantRead; }
  const char* GetClassName() const override { return "PeerListenConnection"; }
};

}  // namespace zuza
