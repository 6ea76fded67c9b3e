#pragma once
// RttEstimate: a socket's round-trip times in microseconds, the running
// average and the largest one seen lately. Acknowledgement processing
// measures and publishes them on the dispatch thread; the rate estimator,
// the send queue's dispatch step, the retransmission timer (owner's thread)
// and the acknowledgement generation (ack thread) read them without a lock.
// Each value is a relaxed atomic of its own: a reader may see a new average
// with an old maximum, which every reader tolerates. Until the first
// measurement both are 100 ms, and measured() tells the guess apart.

#include <atomic>
#include <cstdint>

namespace zuza {

namespace Utp3 {

class RttEstimate {
 public:
  static constexpr int64_t kInitialUs = 100000;

  RttEstimate() = default;
  RttEstimate(int64_t average_us, int64_t maximum_us) : average_us_(average_us), maximum_us_(maximum_us) {}
  // A copy takes each value as it is at that moment.
  RttEstimate(const RttEstimate& other) : RttEstimate(other.average_us(), other.maximum_us()) {
    measured_.store(other.measured(), std::memory_order_relaxed);
  }
  RttEstimate& operator=(const RttEstimate& other) {
    Set(other.average_us(), other.maximum_us());
    measured_.store(other.measured(), std::memory_order_relaxed);
    return *this;
  }

  int64_t average_us() const { return average_us_.load(std::memory_order_relaxed); }
  int64_t maximum_us() const { return maximum_us_.load(std::memory_order_relaxed); }
  bool measured() const { return measured_.load(std::memory_order_relaxed); }
  void Set(int64_t average_us, int64_t maximum_us) {
    average_us_.store(average_us, std::memory_order_relaxed);
    maximum_us_.store(maximum_us, std::memory_order_relaxed);
    measured_.store(true, std::memory_order_relaxed);
  }

 private:
  std::atomic<int64_t> average_us_{kInitialUs};
  std::atomic<int64_t> maximum_us_{kInitialUs};
  std::atomic<bool> measured_{false};
};

}  // namespace Utp3

}  // namespace zuza
