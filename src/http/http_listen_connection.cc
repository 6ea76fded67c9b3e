#include "http/http_listen_connection.h"

#include <sys/socket.h>

#include <utility>

#include "http/credential_throttle.h"
#include "http/http_connection.h"
#include "http/reverse_http_connection.h"
#include "http/server_connection_slots.h"
#include "net/socket_table.h"
#include "platform/monotonic_clock.h"
#include "platform/unique_fd.h"

namespace zuza {

void HttpListenConnection::OnEvent(uint32_t) {
  for (int accepted_count = 0; accepted_count < kMaxAcceptsPerEvent; ++accepted_count) {
    SockAddr peer;
    UniqueFd accepted = AcceptOrPause(&peer);
    if (!accepted) return;
    if (!MakeRoomForServerConnection(peer)) continue;  // closes it
    auto* router = new ReverseHTTPConnection();
    router->AttachAccepted(std::move(accepted));
    if (router->fd() < 0) {  // could not be made non-blocking (logged)
      DeleteSocket(router);
      continue;
    }
    router->CountAsServerConnection();
  }
}

void HttpListenConnection::Poll() {
  CredentialThrottle::Get().FlushLog(GetMonotonicMs());
  ListenSocket::Poll();
}

HttpListenConnection* CreateListenSocket(const SockAddr& address) {
  auto* listener = new HttpListenConnection();
  const int family = WireFamily(address) == SockAddr::kFamilyIPv6 ? AF_INET6 : AF_INET;
  if (!listener->Create(family, SOCK_STREAM, 0, false) || !listener->listen(address, kHttpListenBacklog)) {
    DeleteSocket(listener);
    return nullptr;
  }
  listener->UpdateEvents();
  return listener;
}

}  // namespace zuza
