#include "net/net_stats.h"

#include <algorithm>
#include <cassert>

namespace zuza {

void NetStats::Direction::Update(uint64_t ms) {
  assert(ms != 0);
  const uint64_t now_total = total.load(std::memory_order_relaxed);
  // 64-bit throughout: "delta * (1000 / ms)" in integers would read 0 for any
  // interval longer than a second.
  const uint64_t sample = (now_total - total_at_update) * 1000 / ms;
  total_at_update = now_total;
  const uint64_t old_rate = rate.load(std::memory_order_relaxed);
  // Move an eighth of the way towards the sample; the arithmetic shift keeps
  // the step's sign, so the rate can climb as well as fall.
  const int64_t diff = static_cast<int64_t>(old_rate) - static_cast<int64_t>(sample);
  const uint64_t new_rate = static_cast<uint64_t>(static_cast<int64_t>(old_rate) - (diff >> 3));
  rate.store(new_rate, std::memory_order_relaxed);
  const uint64_t old_peak = peak.load(std::memory_order_relaxed);
  const uint64_t decayed = old_peak - (old_peak + 511) / 512;
  peak.store(std::max(decayed, new_rate), std::memory_order_relaxed);
}

void NetStats::Direction::Reset() {
  rate.store(0, std::memory_order_relaxed);
  peak.store(0, std::memory_order_relaxed);
  total.store(0, std::memory_order_relaxed);
  total_at_update = 0;
}

void NetStatsSet::Update(uint64_t ms) {
  local.Update(ms);
  internet.Update(ms);
  all.Update(ms);
  peer.Update(ms);
  rate_limited.Update(ms);
}

void NetStatsSet::Reset() {
  local.Reset();
  internet.Reset();
  all.Reset();
  peer.Reset();
  rate_limited.Reset();
}

NetStatsSet& GlobalNetStats() {
  static NetStatsSet stats;
  return stats;
}

}  // namespace zuza
