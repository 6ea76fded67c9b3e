#include "net/listen_socket.h"

#include <cerrno>

#include "base/log.h"
#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

// Failures that leave the connection queued until the process or the
// system has descriptors (or memory) again.
bool IsShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

UniqueFd ListenSocket::AcceptOrPause(SockAddr* peer) {
  if (resume_at_ms_) return {};
  UniqueFd accepted = Accept(peer);
  if (accepted) {
    shortage_logged_ = false;
  } else if (const int error = errno; IsShortage(error)) {
    PauseAccepting(error);
  }
  return accepted;
}

void ListenSocket::PauseAccepting(int error) {
  if (!shortage_logged_) {
    LogLine("%s: cannot accept connections (error %d): accepting pauses for %u ms at a time until it can",
            log_name_, error, static_cast<unsigned>(kAcceptPauseMs));
    shortage_logged_ = true;
  }
  resume_at_ms_ = GetMonotonicMs() + kAcceptPauseMs;
  UpdateEvents();
}

uint32_t ListenSocket::GetEventMask() {
  return resume_at_ms_ ? kWantErrors : kWantRead;
}

void ListenSocket::Poll() {
  if (!resume_at_ms_) return;
  const uint64_t now = GetMonotonicMs();
  // A clock that went back ends the pause too.
  if (now < *resume_at_ms_ && *resume_at_ms_ - now <= kAcceptPauseMs) return;
  resume_at_ms_.reset();
  UpdateEvents();
}

bool ListenSocket::NeedsPromptVisit() const {
  return resume_at_ms_.has_value() || Socket::NeedsPromptVisit();
}

}  // namespace zuza
