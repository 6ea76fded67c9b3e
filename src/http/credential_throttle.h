#pragma once
// CredentialThrottle: slows the guessing of the web server's password. A
// client address whose Basic credentials were wrong has its next ones
// checked no earlier than a delay after that failure: kCredentialDelayFirstMs
// after the first, doubling with each further failure in a row up to
// kCredentialDelayMaxMs. A right password forgets the address; so does
// kCredentialForgetMs without a failure. Requests that wait for their check
// are held by their connection (HttpConnection), not by the thread: at most
// kMaxHeldCredentialChecks per address, and a request beyond that is refused
// unchecked.
//
// The table keeps at most kCredentialThrottleAddresses addresses; a new one
// takes the place of the address whose last failure is oldest, preferring
// one with no request waiting.
//
// Wrong credentials are logged as "HTTP: IP <address>: Bad username/password
// (<n> since the last line, <m> in a row)": an address's first failure at
// once, the others counted into one line per kCredentialLogIntervalMs; what
// is still counted when the address is forgotten is logged then.
//
// Threads: the network thread, or with the network lock held. Times are the
// monotonic clock in milliseconds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "base/sockaddr.h"

namespace zuza {

inline constexpr uint64_t kCredentialDelayFirstMs = 250;
inline constexpr uint64_t kCredentialDelayMaxMs = 4000;
inline constexpr uint64_t kCredentialForgetMs = 10 * 60 * 1000;
inline constexpr uint64_t kCredentialLogIntervalMs = 60 * 1000;
inline constexpr size_t kCredentialThrottleAddresses = 1024;
inline constexpr uint32_t kMaxHeldCredentialChecks = 8;

// The wait before the next check after that many failures in a row (0 for
// none).
uint64_t CredentialDelayMs(uint32_t failures);

class CredentialThrottle {
 public:
  // The process's table; made on first use and kept until exit.
  static CredentialThrottle& Get();

  // When credentials from the peer may be checked: now or later, never later
  // than now plus kCredentialDelayMaxMs (a clock that went back).
  uint64_t CheckTime(const SockAddr& peer, uint64_t now_ms);
  // Counts a request of the peer that waits for its check; false, counting
  // nothing, when kMaxHeldCredentialChecks already wait.
  bool Hold(const SockAddr& peer);
  // The end of a wait that Hold counted.
  void Release(const SockAddr& peer);

  void RecordFailure(const SockAddr& peer, uint64_t now_ms);
  void RecordSuccess(const SockAddr& peer);

  size_t size() const { return entries_.size(); }
  // Forgets every address without logging (a test's fresh start).
  void Clear() { entries_.clear(); }

 private:
  using Key = std::array<uint8_t, 16>;
  struct Entry {
    SockAddr address;  // port 0, for the log
    uint32_t failures = 0;
    uint64_t last_failure_ms = 0;
    uint64_t check_at_ms = 0;
    uint32_t held = 0;
    uint32_t unlogged = 0;
    bool logged = false;
    uint64_t logged_at_ms = 0;
  };

  static Key KeyOf(const SockAddr& peer);
  // Logs what is counted and clears the failures; the entry goes unless a
  // request of the address waits. Returns whether it went.
  bool Forget(std::map<Key, Entry>::iterator entry);
  // Forgets an entry whose last failure is long past or in the future.
  void ForgetIfStale(std::map<Key, Entry>::iterator entry, uint64_t now_ms);
  void EvictOne();
  static void LogFailures(Entry& entry, uint64_t now_ms);

  std::map<Key, Entry> entries_;
};

}  // namespace zuza
