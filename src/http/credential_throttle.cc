#include "http/credential_throttle.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "base/no_destructor.h"

namespace zuza {

namespace {

constexpr uint64_t kBudgetWindowMs = 1000;

}  // namespace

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

CredentialThrottle::Key CredentialThrottle::AddressKey(const SockAddr& peer) {
  Key key;
  std::memcpy(key.data(), peer.address, key.size());
  return key;
}

bool CredentialThrottle::PrefixKey(const SockAddr& peer, Key* key) {
  if (peer.IsIPv4Form()) return false;
  key->fill(0);
  std::memcpy(key->data(), peer.address, 8);
  return true;
}

CredentialThrottle::Key CredentialThrottle::PeerKey(const SockAddr& peer) {
  Key key;
  return PrefixKey(peer, &key) ? key : AddressKey(peer);
}

void CredentialThrottle::Clear() {
  addresses_.clear();
  prefixes_.clear();
  held_.clear();
  held_total_ = 0;
  budget_ms_ = 0;
  interval_started_ = false;
  interval_lines_ = 0;
  folded_failures_ = 0;
  folded_peers_ = 0;
}

void CredentialThrottle::RollInterval(uint64_t now_ms) {
  if (interval_started_ && now_ms >= interval_start_ms_ &&
      now_ms - interval_start_ms_ < kCredentialLogIntervalMs)
    return;
  if (folded_failures_ > 0) {
    LogLine("HTTP: IP %a: Bad username/password (%u since the last line, from %u addresses)", &folded_last_,
            folded_failures_, folded_peers_);
  }
  folded_failures_ = 0;
  folded_peers_ = 0;
  interval_lines_ = 0;
  interval_start_ms_ = now_ms;
  interval_started_ = true;
}

void CredentialThrottle::FlushLog(uint64_t now_ms) {
  if (folded_failures_ > 0) RollInterval(now_ms);
}

void CredentialThrottle::Report(Entry& entry, uint64_t now_ms) {
  RollInterval(now_ms);
  if (interval_lines_ < kCredentialLogLinesPerInterval) {
    ++interval_lines_;
    LogLine("HTTP: IP %a: Bad username/password (%u since the last line, %u in a row)", &entry.address,
            entry.unlogged, entry.failures);
  } else {
    folded_failures_ += entry.unlogged;
    ++folded_peers_;
    folded_last_ = entry.address;
  }
  entry.unlogged = 0;
  entry.logged = true;
  entry.logged_at_ms = now_ms;
}

void CredentialThrottle::Forget(Table& table, Table::iterator entry, uint64_t now_ms) {
  if (entry->second.unlogged > 0) Report(entry->second, now_ms);
  table.erase(entry);
}

CredentialThrottle::Entry* CredentialThrottle::Find(Table& table, const Key& key, uint64_t now_ms) {
  auto entry = table.find(key);
  if (entry == table.end()) return nullptr;
  const Entry& e = entry->second;
  if (e.last_failure_ms > now_ms || now_ms - e.last_failure_ms >= kCredentialForgetMs) {
    Forget(table, entry, now_ms);
    return nullptr;
  }
  return &entry->second;
}

CredentialThrottle::Entry& CredentialThrottle::FindOrAdd(Table& table, const Key& key, const SockAddr& peer,
                                                         uint64_t now_ms) {
  Entry* found = Find(table, key, now_ms);
  if (!found) {
    if (table.size() >= kCredentialThrottleAddresses) {
      auto oldest = std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
        return a.second.last_failure_ms < b.second.last_failure_ms;
      });
      Forget(table, oldest, now_ms);
    }
    found = &table.emplace(key, Entry()).first->second;
  }
  found->address = peer;
  found->address.port = 0;
  found->address.scope_id = 0;
  return *found;
}

void CredentialThrottle::CountFailure(Entry& entry, uint64_t now_ms) {
  if (entry.failures < UINT32_MAX) ++entry.failures;
  entry.last_failure_ms = now_ms;
  entry.check_at_ms = now_ms + CredentialDelayMs(entry.failures);
}

uint64_t CredentialThrottle::CheckTime(const SockAddr& peer, uint64_t now_ms) {
  uint64_t at = now_ms;
  if (const Entry* address = Find(addresses_, AddressKey(peer), now_ms))
    at = std::max(at, address->check_at_ms);
  Key prefix;
  if (PrefixKey(peer, &prefix)) {
    if (const Entry* network = Find(prefixes_, prefix, now_ms)) at = std::max(at, network->check_at_ms);
  }
  return std::min(at, now_ms + kCredentialDelayMaxMs);
}

uint64_t CredentialThrottle::BudgetTime(uint64_t now_ms) const {
  const uint64_t ahead = kBudgetWindowMs - kCredentialBudgetSpacingMs;
  if (budget_ms_ <= now_ms + ahead) return now_ms;
  return std::min(budget_ms_ - ahead, now_ms + kCredentialBudgetSpacingMs);
}

bool CredentialThrottle::Hold(const SockAddr& peer) {
  if (held_total_ >= kMaxHeldCredentialChecksTotal) return false;
  uint32_t& held = held_[PeerKey(peer)];
  if (held >= kMaxHeldCredentialChecks) return false;
  ++held;
  ++held_total_;
  return true;
}

void CredentialThrottle::Release(const SockAddr& peer) {
  auto held = held_.find(PeerKey(peer));
  // Cleared while the request waited.
  if (held == held_.end()) return;
  --held_total_;
  if (--held->second == 0) held_.erase(held);
}

void CredentialThrottle::RecordFailure(const SockAddr& peer, uint64_t now_ms) {
  budget_ms_ = std::min(std::max(budget_ms_, now_ms) + kCredentialBudgetSpacingMs, now_ms + kBudgetWindowMs);
  Entry& address = FindOrAdd(addresses_, AddressKey(peer), peer, now_ms);
  CountFailure(address, now_ms);
  Entry* logged = &address;
  Key prefix;
  if (PrefixKey(peer, &prefix)) {
    // FindOrAdd on the other table leaves the address's entry in place.
    logged = &FindOrAdd(prefixes_, prefix, peer, now_ms);
    // The log names the /64 by its first address.
    std::memset(logged->address.address + 8, 0, 8);
    CountFailure(*logged, now_ms);
  }
  ++logged->unlogged;
  if (!logged->logged || now_ms - logged->logged_at_ms >= kCredentialLogIntervalMs) Report(*logged, now_ms);
}

void CredentialThrottle::RecordSuccess(const SockAddr& peer, uint64_t now_ms) {
  auto address = addresses_.find(AddressKey(peer));
  if (address != addresses_.end()) Forget(addresses_, address, now_ms);
  Key prefix;
  if (!PrefixKey(peer, &prefix)) return;
  auto network = prefixes_.find(prefix);
  if (network != prefixes_.end()) Forget(prefixes_, network, now_ms);
}

}  // namespace zuza
