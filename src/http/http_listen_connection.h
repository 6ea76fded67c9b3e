#pragma once
// HttpListenConnection: the web server's listening socket. Every accepted
// socket starts with a ReverseHTTPConnection, which routes its first request;
// beyond kMaxServerConnections sockets being served, accepted ones are
// closed at once.
//
// Threads: network thread, or with the network lock held; deleted with
// DeleteSocket like every socket.

#include <cstdint>

#include "base/sockaddr.h"
#include "net/socket.h"

namespace zuza {

class HttpListenConnection final : public Socket {
 public:
  // Accepts until no connection is pending.
  void OnEvent(uint32_t readiness) override;
  uint32_t GetEventMask() override { return kWantRead; }
  const char* GetClassName() const override { return "HttpListenConnection"; }
};

// A non-blocking stream socket of the address's family, bound with address
// reuse and listening (backlog 10); null when any step fails.
HttpListenConnection* CreateListenSocket(const SockAddr& address);

}  // namespace zuza
