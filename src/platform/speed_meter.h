#pragma once
// Two byte streams turned into two smoothed rates in bytes per second. The
// first channel is what arrives (bytes downloaded, written to disk), the
// second what leaves (bytes uploaded, read from disk); the accessors are named
// after the network case. Each rate is the mean of the last five interval
// rates, an interval closing at a recompute at least 800 ms after the last.
//
// Threads: Add from any thread (atomic counters, no allocation). Update and
// Reset from one thread at a time; with the use-lock flag an Add waits while a
// recompute takes the counters or a reset runs. Rates are read without a lock.
// Intervals are measured on the low 32 bits of the monotonic millisecond
// clock, so they stay right across its wrap.

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

namespace zuza {

class SpeedMeter {
 public:
  // The bytes an Update took out of the counters.
  struct Counts {
    uint64_t first = 0;
    uint64_t second = 0;
  };

  explicit SpeedMeter(bool use_lock = false) : use_lock_(use_lock) {}
  SpeedMeter(const SpeedMeter&) = delete;
  SpeedMeter& operator=(const SpeedMeter&) = delete;

  // Adding (0, 0) does nothing; the first non-zero addition starts the meter.
  void Add(uint64_t first_bytes, uint64_t second_bytes);
  // Recomputes when the meter has started and 800 ms or more have passed
  // since the last recompute; otherwise (0, 0) and nothing changes.
  Counts Update();
  uint64_t GetDownSpeed() const { return first_rate_.load(std::memory_order_relaxed); }
  uint64_t GetUpSpeed() const { return second_rate_.load(std::memory_order_relaxed); }
  // Back to not started, rates 0.
  void Reset();

 private:
  struct RatePair {
    uint64_t second;
    uint64_t first;
  };

  std::recursive_mutex lock_;
  std::deque<RatePair> history_;  // oldest first, at most 5
  std::atomic<uint64_t> first_rate_{0};
  std::atomic<uint64_t> second_rate_{0};
  std::atomic<uint64_t> first_counter_{0};
  std::atomic<uint64_t> second_counter_{0};
  std::atomic<uint64_t> last_time_{0};  // 0: not started
  const bool use_lock_;
};

}  // namespace zuza
