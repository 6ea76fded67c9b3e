#include "platform/speed_meter.h"

#include <algorithm>

#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

constexpr uint32_t kMinIntervalMs = 800;
constexpr size_t kHistoryLength = 5;

uint32_t Now32() { return static_cast<uint32_t>(GetMonotonicMs()); }

}  // namespace

void SpeedMeter::Add(uint64_t first_bytes, uint64_t second_bytes) {
  if (first_bytes == 0 && second_bytes == 0) return;
  // Wait out a recompute or reset that is taking the counters.
  if (use_lock_) std::lock_guard<std::recursive_mutex> wait(lock_);
  first_counter_.fetch_add(first_bytes);
  second_counter_.fetch_add(second_bytes);
  // Two first additions at once may both store; either time is right.
  if (last_time_.load() == 0) last_time_.store(Now32());
}

SpeedMeter::Counts SpeedMeter::Update() {
  std::unique_lock<std::recursive_mutex> lock(lock_, std::defer_lock);
  if (use_lock_) lock.lock();
  const uint32_t now = Now32();
  const uint64_t last = last_time_.load();
  if (last == 0 || static_cast<uint32_t>(now - static_cast<uint32_t>(last)) < kMinIntervalMs) return {};
  const uint32_t previous = static_cast<uint32_t>(last_time_.exchange(now));
  Counts taken{first_counter_.exchange(0), second_counter_.exchange(0)};
  if (lock.owns_lock()) lock.unlock();

  const double seconds = static_cast<uint32_t>(now - previous) / 1000.0;
  if (history_.size() >= kHistoryLength) {
    const uint64_t n = history_.size();
    const RatePair oldest = history_.front();
    history_.pop_front();
    first_rate_.fetch_sub(oldest.first / n, std::memory_order_relaxed);
    second_rate_.fetch_sub(oldest.second / n, std::memory_order_relaxed);
  }
  const auto rate_first = static_cast<uint64_t>(static_cast<double>(taken.first) / seconds);
  const auto rate_second = static_cast<uint64_t>(static_cast<double>(taken.second) / seconds);
  history_.push_back({rate_second, rate_first});
  // Fewer than five intervals still count a fifth each, so rates rise gently.
  const uint64_t divisor = std::max<uint64_t>(history_.size(), kHistoryLength);
  first_rate_.fetch_add(rate_first / divisor, std::memory_order_relaxed);
  second_rate_.fetch_add(rate_second / divisor, std::memory_order_relaxed);
  return taken;
}

void SpeedMeter::Reset() {
  std::unique_lock<std::recursive_mutex> lock(lock_, std::defer_lock);
  if (use_lock_) lock.lock();
  std::deque<RatePair>().swap(history_);
  first_counter_.store(0);
  second_counter_.store(0);
  last_time_.store(0);
  first_rate_.store(0, std::memory_order_relaxed);
  second_rate_.store(0, std::memory_order_relaxed);
}

}  // namespace zuza
