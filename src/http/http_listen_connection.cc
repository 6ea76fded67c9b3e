#include "http/http_listen_connection.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "base/log.h"
#include "http/credential_throttle.h"
#include "http/http_connection.h"
#include "http/reverse_http_connection.h"
#include "http/server_connection_slots.h"
#include "net/socket_table.h"
#include "platform/monotonic_clock.h"
#include "platform/unique_fd.h"

namespace zuza {

namespace {

// Failures that leave the connection queued until the process or the
// system has descriptors (or memory) again.
bool IsShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

void HttpListenConnection::OnEvent(uint32_t) {
  if (resume_at_ms_) return;
  for (int accepted_count = 0; accepted_count < kMaxAcceptsPerEvent; ++accepted_count) {
    SockAddr peer;
    UniqueFd accepted = Accept(&peer);
    if (!accepted) {
      const int error = errno;
      if (IsShortage(error)) PauseAccepting(error);
      return;
    }
    shortage_logged_ = false;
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

void HttpListenConnection::PauseAccepting(int error) {
  if (!shortage_logged_) {
    LogLine("HTTP: cannot accept connections (error %d): accepting pauses for %u ms at a time until it can",
            error, static_cast<unsigned>(kAcceptPauseMs));
    shortage_logged_ = true;
  }
  resume_at_ms_ = GetMonotonicMs() + kAcceptPauseMs;
  UpdateEvents();
}

uint32_t HttpListenConnection::GetEventMask() {
  return resume_at_ms_ ? kWantErrors : kWantRead;
}

void HttpListenConnection::Poll() {
  const uint64_t now = GetMonotonicMs();
  CredentialThrottle::Get().FlushLog(now);
  if (!resume_at_ms_) return;
  // A clock that went back ends the pause too.
  if (now < *resume_at_ms_ && *resume_at_ms_ - now <= kAcceptPauseMs) return;
  resume_at_ms_.reset();
  UpdateEvents();
}

bool HttpListenConnection::NeedsPromptVisit() const {
  return resume_at_ms_.has_value() || Socket::NeedsPromptVisit();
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
