#pragma once
// ListenSocket: a listening socket that survives running out of
// descriptors. A process out of descriptors (or of kernel memory for one)
// cannot take the pending connection, which stays queued and keeps the
// level-triggered listener readable: the listener then stops watching for
// kAcceptPauseMs instead of failing the accept on every pass of the network
// loop, and takes the queue again once the pause is over. The shortage is
// logged once until an accept succeeds again.
//
// Threads: network thread, or with the network lock held, like every socket.

#include <cstdint>
#include <optional>

#include "base/sockaddr.h"
#include "net/socket.h"
#include "platform/unique_fd.h"

namespace zuza {

// Descriptors come back as connections close, which the network loop sees
// within its short timeout: a tenth of a second loses little of a recovery
// and keeps the loop from running for nothing meanwhile.
inline constexpr uint64_t kAcceptPauseMs = 100;

class ListenSocket : public Socket {
 public:
  // log_name starts the shortage's log line; a string literal.
  explicit ListenSocket(const char* log_name) : log_name_(log_name) {}

  // Nothing while accepting is paused.
  uint32_t GetEventMask() final;
  // Ends a pause whose time has come.
  void Poll() override;
  // While paused, so that the loop looks again within its short timeout.
  bool NeedsPromptVisit() const override;

 protected:
  bool IsAcceptingPaused() const { return resume_at_ms_.has_value(); }
  // The next pending connection; none when nothing is pending, or when the
  // accept failed for want of descriptors, which pauses accepting.
  UniqueFd AcceptOrPause(SockAddr* peer);

 private:
  void PauseAccepting(int error);

  // Monotonic ms at which accepting resumes; none while accepting.
  const char* const log_name_;
  std::optional<uint64_t> resume_at_ms_;
  bool shortage_logged_ = false;
};

}  // namespace zuza
