#include "http/credential_throttle.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "base/no_destructor.h"

namespace zuza {

uint64_t CredentialDelayMs(uint32_t failures) {
  if (failures == 0) return 0;
  uint64_t delay = kCredentialDelayFirstMs;
  for (uint32_t i = 1; i < failures && delay < kCredentialDelayMaxMs; ++i) delay *= 2;
  return std::min(delay, kCredentialDelayMaxMs);
}

CredentialThrottle& CredentialThrottle::Get() {
  // Lives until exit on purpose: connections deleted at the network
  // thread's end still release their waits.
  static NoDestructor<CredentialThrottle> throttle;
  return *throttle;
}

CredentialThrottle::Key CredentialThrottle::KeyOf(const SockAddr& peer) {
  Key key;
  std::memcpy(key.data(), peer.address, key.size());
  return key;
}

void CredentialThrottle::LogFailures(Entry& entry, uint64_t now_ms) {
  LogLine("HTTP: IP %a: Bad username/password (%u since the last line, %u in a row)", &entry.address,
          entry.unlogged, entry.failures);
  entry.unlogged = 0;
  entry.logged = true;
  entry.logged_at_ms = now_ms;
}

bool CredentialThrottle::Forget(std::map<Key, Entry>::iterator entry) {
  if (entry->second.unlogged > 0) LogFailures(entry->second, entry->second.last_failure_ms);
  if (entry->second.held == 0) {
    entries_.erase(entry);
    return true;
  }
  entry->second.failures = 0;
  entry->second.check_at_ms = 0;
  entry->second.logged = false;
  return false;
}

void CredentialThrottle::ForgetIfStale(std::map<Key, Entry>::iterator entry, uint64_t now_ms) {
  const Entry& e = entry->second;
  if (e.failures == 0) return;
  if (e.last_failure_ms > now_ms || now_ms - e.last_failure_ms >= kCredentialForgetMs) Forget(entry);
}

uint64_t CredentialThrottle::CheckTime(const SockAddr& peer, uint64_t now_ms) {
  auto entry = entries_.find(KeyOf(peer));
  if (entry == entries_.end()) return now_ms;
  ForgetIfStale(entry, now_ms);
  entry = entries_.find(KeyOf(peer));
  if (entry == entries_.end() || entry->second.check_at_ms <= now_ms) return now_ms;
  return std::min(entry->second.check_at_ms, now_ms + kCredentialDelayMaxMs);
}

bool CredentialThrottle::Hold(const SockAddr& peer) {
  auto entry = entries_.find(KeyOf(peer));
  if (entry == entries_.end()) return false;
  if (entry->second.held >= kMaxHeldCredentialChecks) return false;
  ++entry->second.held;
  return true;
}

void CredentialThrottle::Release(const SockAddr& peer) {
  auto entry = entries_.find(KeyOf(peer));
  // Evicted while the request waited.
  if (entry == entries_.end() || entry->second.held == 0) return;
  --entry->second.held;
  if (entry->second.held == 0 && entry->second.failures == 0) entries_.erase(entry);
}

void CredentialThrottle::EvictOne() {
  auto oldest = entries_.end();
  auto oldest_waited_on = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    auto& slot = it->second.held == 0 ? oldest : oldest_waited_on;
    if (slot == entries_.end() || it->second.last_failure_ms < slot->second.last_failure_ms) slot = it;
  }
  auto victim = oldest != entries_.end() ? oldest : oldest_waited_on;
  if (victim == entries_.end()) return;
  if (victim->second.unlogged > 0) LogFailures(victim->second, victim->second.last_failure_ms);
  // A request still waiting on it releases nothing then.
  entries_.erase(victim);
}

void CredentialThrottle::RecordFailure(const SockAddr& peer, uint64_t now_ms) {
  const Key key = KeyOf(peer);
  auto entry = entries_.find(key);
  if (entry != entries_.end()) {
    ForgetIfStale(entry, now_ms);
    entry = entries_.find(key);
  }
  if (entry == entries_.end()) {
    if (entries_.size() >= kCredentialThrottleAddresses) EvictOne();
    entry = entries_.emplace(key, Entry()).first;
    entry->second.address = peer;
    entry->second.address.port = 0;
    entry->second.address.scope_id = 0;
  }
  Entry& e = entry->second;
  if (e.failures < UINT32_MAX) ++e.failures;
  e.last_failure_ms = now_ms;
  e.check_at_ms = now_ms + CredentialDelayMs(e.failures);
  ++e.unlogged;
  if (!e.logged || now_ms - e.logged_at_ms >= kCredentialLogIntervalMs) LogFailures(e, now_ms);
}

void CredentialThrottle::RecordSuccess(const SockAddr& peer) {
  auto entry = entries_.find(KeyOf(peer));
  if (entry != entries_.end() && entry->second.failures > 0) Forget(entry);
}

}  // namespace zuza
