#pragma once
// HttpListenConnection: the web server's listening socket. Every accepted
// socket starts with a ReverseHTTPConnection, which routes its first request,
// once a slot is made for it (http/server_connection_slots.h); one for which
// none can be made is closed at once.
//
// Out of descriptors, accepting pauses (net/listen_socket.h).
//
// Threads: network thread, or with the network lock held; deleted with
// DeleteSocket like every socket.

#include <cstdint>

#include "base/sockaddr.h"
#include "net/listen_socket.h"

namespace zuza {

// Connections the kernel keeps waiting for the accept (it caps the number
// at net.core.somaxconn). A connect that finds the queue full has its SYN
// dropped and waits a second (then three) to try again: a host that opens
// connections by the thousand at once must not fill a short queue before
// others. The network loop takes them from the queue a part at a time, and
// the slots (http/server_connection_slots.h), not this queue, bound what is
// served.
inline constexpr int kHttpListenBacklog = 4096;
class HttpListenConnection final : public ListenSocket {
 public:
  HttpListenConnection() : ListenSocket("HTTP") {}
  // Accepts until no connection is pending, at most kMaxAcceptsPerEvent:
  // the listener is level-triggered, so the rest wait for the next pass of
  // the network loop, and a host that connects as fast as it is accepted
  // does not keep the loop from the connections already served.
  static constexpr int kMaxAcceptsPerEvent = 512;
  void OnEvent(uint32_t readiness) override;
  // Also logs the password failures an ended interval has counted
  // (CredentialThrottle::FlushLog).
  void Poll() override;
  const char* GetClassName() const override { return "HttpListenConnection"; }
};

// A non-blocking stream socket of the address's family, bound with address
// reuse and listening (backlog kHttpListenBacklog); null when any step fails.
HttpListenConnection* CreateListenSocket(const SockAddr& address);

}  // namespace zuza
