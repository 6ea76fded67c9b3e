#include "net/socket_stats.h"

#include <algorithm>

#include "net/net_stats.h"

namespace zuza {

std::optional<int64_t> SocketStats::RateMeter::Allowance() const {
  const int64_t value = allowance.load(std::memory_order_relaxed);
  if (value == kUnlimited) return std::nullopt;
  return value;
}

void SocketStats::RateMeter::AddToAllowance(int64_t bytes) {
  int64_t value = allowance.load(std::memory_order_relaxed);
  while (value != kUnlimited &&
         !allowance.compare_exchange_weak(value, value + bytes, std::memory_order_relaxed)) {
  }
}

int64_t SocketStats::RateMeter::FlushPending() {
  const int64_t delta = pending.exchange(0, std::memory_order_relaxed);
  total.fetch_add(delta, std::memory_order_relaxed);
  return delta;
}

void SocketStats::RateMeter::UpdateRate(uint64_t ms) {
  const int64_t delta = FlushPending();
  const uint64_t moved = delta > 0 ? static_cast<uint64_t>(delta) : 0;
  const uint64_t rate = moved * 1000 / ms;
  smoothed_rate = (smoothed_rate * 205 + rate * 51) >> 8;
  const uint64_t r = std::max({rate, uint64_t{500}, smoothed_rate});
  // Follow a rising rate at once with 20% headroom; otherwise decay by 10%.
  demand = std::max(static_cast<uint64_t>(1.2f * static_cast<float>(r)),
                    static_cast<uint64_t>(0.9f * static_cast<float>(demand)));
  AddToAllowance(-delta);
}

std::optional<int64_t> SocketStats::UploadAllowance(int64_t wanted) const {
  const std::optional<int64_t> allowance = upload_.Allowance();
  if (!allowance) return std::nullopt;
  const int64_t left = std::max<int64_t>(0, *allowance - upload_.pending.load(std::memory_order_relaxed));
  return std::min(wanted, left);
}

std::optional<int64_t> SocketStats::DownloadAllowance() const {
  const std::optional<int64_t> allowance = download_.Allowance();
  if (!allowance) return std::nullopt;
  return std::max<int64_t>(0, *allowance - download_.pending.load(std::memory_order_relaxed));
}

void SocketStats::UpdateGlobalStats(NetStatsSet& stats) {
  auto fold = [&](RateMeter& meter, NetStats::Direction NetStats::*direction) {
    const uint64_t total = static_cast<uint64_t>(meter.total.load(std::memory_order_relaxed));
    const uint64_t delta = total - meter.last_reported_total;
    meter.last_reported_total = total;
    auto add = [&](NetStats& record) { (record.*direction).total.fetch_add(delta, std::memory_order_relaxed); };
    if (meter.Allowance()) add(stats.rate_limited);
    if (peer_connection_) add(stats.peer);
    add(internet_ ? stats.internet : stats.local);
    add(stats.all);
  };
  fold(upload_, &NetStats::upload);
  fold(download_, &NetStats::download);
}

}  // namespace zuza
