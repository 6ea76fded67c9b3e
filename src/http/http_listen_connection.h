#pragma once
// HttpListenConnection: the web server's listening socket. Every accepted
// socket starts with a ReverseHTTPConnection, which routes its first request,
// once a slot is made for it (http/server_connection_slots.h); one for which
// none can be made is closed at once.
//
// A process out of descriptors (or of kernel memory for one) cannot take the
// pending connection, which stays queued and keeps the level-triggered
// listener readable: the listener then stops watching for kAcceptPauseMs
// instead of failing the accept on every pass of the network loop, and
// takes the queue again once the pause is over.
//
// Threads: network thread, or with the network lock held; deleted with
// DeleteSocket like every socket.

#include <cstdint>
#include <optional>

#include "base/sockaddr.h"
#include "net/socket.h"

namespace zuza {

// Connections the kernel keeps waiting for the accept (it caps the number
// at net.core.somaxconn). A connect that finds the queue full has its SYN
// dropped and waits a second (then three) to try again: a host that opens
// connections by the thousand at once must not fill a short queue before
// others. The network loop takes them from the queue a part at a time, and
// the slots (http/server_connection_slots.h), not this queue, bound what is
// served.
inline constexpr int kHttpListenBacklog = 4096;
// Descriptors come back as connections close, which the network loop sees
// within its short timeout: a tenth of a second loses little of a recovery
// and keeps the loop from running for nothing meanwhile.
inline constexpr uint64_t kAcceptPauseMs = 100;

class HttpListenConnection final : public Socket {
 public:
  // Accepts until no connection is pending, at most kMaxAcceptsPerEvent:
  // the listener is level-triggered, so the rest wait for the next pass of
  // the network loop, and a host that connects as fast as it is accepted
  // does not keep the loop from the connections already served.
  static constexpr int kMaxAcceptsPerEvent = 512;
  void OnEvent(uint32_t readiness) override;
  // Nothing while accepting is paused.
  uint32_t GetEventMask() override;
  // Ends a pause whose time has come; logs the password failures an ended
  // interval has counted (CredentialThrottle::FlushLog).
  void Poll() override;
  // While paused, so that the loop looks again within its short timeout.
  bool NeedsPromptVisit() const override;
  const char* GetClassName() const override { return "HttpListenConnection"; }

 private:
  void PauseAccepting(int error);

  // Monotonic ms at which accepting resumes; none while accepting.
  std::optional<uint64_t> resume_at_ms_;
  // The shortage is logged once until an accept succeeds again.
  bool shortage_logged_ = false;
};

// A non-blocking stream socket of the address's family, bound with address
// reuse and listening (backlog kHttpListenBacklog); null when any step fails.
HttpListenConnection* CreateListenSocket(const SockAddr& address);

}  // namespace zuza
