#pragma once
// CredentialThrottle: slows the guessing of the web server's password.
//
// Wrong Basic credentials are counted per client address, per IPv6 /64 (one
// host picks freely within its /64) and in total:
//   - an address, and an IPv6 /64, whose credentials were wrong has its next
//     ones checked no earlier than a delay after that failure:
//     kCredentialDelayFirstMs after the first, doubling with each further
//     failure in a row up to kCredentialDelayMaxMs;
//   - over all addresses, kCredentialFreeFailures wrong checks a second are
//     free; past them every check, of an address new to the throttle too,
//     waits its turn in the global budget, one every
//     kCredentialBudgetSpacingMs: a client that takes a new address for
//     every try gets no more than that. The budget never delays a check by
//     more than kCredentialBudgetSpacingMs (less than the schedule's first
//     step), so the right password of an address without failures of its
//     own passes within that even during a flood.
// A right password forgets the address and its /64; so does
// kCredentialForgetMs without a failure. Requests that wait for their check
// are held by their connection (HttpConnection), not by the thread: at most
// kMaxHeldCredentialChecks per peer (an IPv4 address or an IPv6 /64) and
// kMaxHeldCredentialChecksTotal over all, and a request beyond that is
// refused unchecked: a client with many connections and addresses gets at
// most that many checks per kCredentialBudgetSpacingMs.
//
// The tables keep at most kCredentialThrottleAddresses addresses and as many
// /64s; a new one takes the place of the one whose last failure is oldest.
//
// Wrong credentials are logged as counts: "HTTP: IP <peer>: Bad
// username/password (<n> since the last line, <m> in a row)", a peer's
// (IPv4 address or IPv6 /64) first failure at once and the others counted
// into one line per kCredentialLogIntervalMs. Past
// kCredentialLogLinesPerInterval lines in an interval the failures of every
// peer are counted into one line at the interval's end, "HTTP: IP <the last
// peer>: Bad username/password (<n> since the last line, from <k>
// addresses)", so that a flood from many addresses stays out of the log.
// What is still counted when a peer is forgotten is logged then, within
// the same bound.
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
inline constexpr size_t kCredentialLogLinesPerInterval = 16;
inline constexpr size_t kCredentialThrottleAddresses = 1024;
inline constexpr uint32_t kMaxHeldCredentialChecks = 8;
inline constexpr uint32_t kMaxHeldCredentialChecksTotal = 32;
// A few users mistyping at once fit in the free allowance.
inline constexpr uint32_t kCredentialFreeFailures = 8;
inline constexpr uint64_t kCredentialBudgetSpacingMs = 1000 / kCredentialFreeFailures;
static_assert(kCredentialBudgetSpacingMs <= kCredentialDelayFirstMs);

// The wait before the next check after that many failures in a row (0 for
// none).
uint64_t CredentialDelayMs(uint32_t failures);

class CredentialThrottle {
 public:
  // The process's table; made on first use and kept until exit.
  static CredentialThrottle& Get();

  // When credentials from the peer may be checked by the schedules of its
  // address and its /64: now or later, never later than now plus
  // kCredentialDelayMaxMs (a clock that went back).
  uint64_t CheckTime(const SockAddr& peer, uint64_t now_ms);
  // When the global budget lets a check that comes now run: now, or at most
  // kCredentialBudgetSpacingMs later. Asked once per request: later
  // failures do not move a turn already given.
  uint64_t BudgetTime(uint64_t now_ms) const;
  // Counts a request of the peer that waits for its check; false, counting
  // nothing, when the peer's share or the total of waits is taken.
  bool Hold(const SockAddr& peer);
  // The end of a wait that Hold counted.
  void Release(const SockAddr& peer);

  void RecordFailure(const SockAddr& peer, uint64_t now_ms);
  void RecordSuccess(const SockAddr& peer, uint64_t now_ms);
  // Logs the counts of an interval that has ended (the network loop calls
  // it on every pass, so that the last counts of a flood are not left
  // waiting for the next failure).
  void FlushLog(uint64_t now_ms);

  // Addresses with failures.
  size_t size() const { return addresses_.size(); }
  // Forgets everything without logging (a test's fresh start).
  void Clear();

 private:
  using Key = std::array<uint8_t, 16>;
  struct Entry {
    SockAddr address;  // port 0, for the log; of a /64, its first address
    uint32_t failures = 0;
    uint64_t last_failure_ms = 0;
    uint64_t check_at_ms = 0;
    // The log's counts; kept by the peer's entry (the address of IPv4, the
    // /64 of IPv6).
    uint32_t unlogged = 0;
    bool logged = false;
    uint64_t logged_at_ms = 0;
  };
  using Table = std::map<Key, Entry>;

  static Key AddressKey(const SockAddr& peer);
  // The /64 of an IPv6 address; none for IPv4.
  static bool PrefixKey(const SockAddr& peer, Key* key);
  // The key of the peer that holds and logs: the IPv4 address or the /64.
  static Key PeerKey(const SockAddr& peer);

  // The entry of the key, forgotten first when its last failure is long
  // past or in the future; null when there is none.
  Entry* Find(Table& table, const Key& key, uint64_t now_ms);
  Entry& FindOrAdd(Table& table, const Key& key, const SockAddr& peer, uint64_t now_ms);
  static void CountFailure(Entry& entry, uint64_t now_ms);
  // Logs what the peer's entry has counted, or folds it into the interval's
  // line once the interval's lines are spent.
  void Report(Entry& entry, uint64_t now_ms);
  // Logs what is counted and removes the entry.
  void Forget(Table& table, Table::iterator entry, uint64_t now_ms);
  // Starts a new interval of the log once the current one has ended,
  // logging what it folded.
  void RollInterval(uint64_t now_ms);

  Table addresses_;
  Table prefixes_;
  std::map<Key, uint32_t> held_;
  uint32_t held_total_ = 0;
  // The budget as a virtual time: each wrong check moves it on by the
  // spacing, from now at the earliest and to a second ahead at the most;
  // a check is free while it lies no more than a second less a spacing
  // ahead.
  uint64_t budget_ms_ = 0;
  // The log's interval: when it began, its lines, and what was folded.
  uint64_t interval_start_ms_ = 0;
  bool interval_started_ = false;
  size_t interval_lines_ = 0;
  uint32_t folded_failures_ = 0;
  uint32_t folded_peers_ = 0;
  SockAddr folded_last_;
};

}  // namespace zuza
