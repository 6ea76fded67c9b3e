#pragma once
// How busy one thread is: the thread marks the start and end of each sleep,
// the meter turns that into a busy fraction (0 to 1) over windows of at least
// one second. Times are monotonic microseconds.
//
// BeginIdle and EndIdle are called only by the measured thread; any thread
// may call GetLoad without a lock and sees a stale but whole value.

#include <atomic>
#include <cstdint>

namespace zuza {

class LoadMeter {
 public:
  // Right before the thread blocks.
  void BeginIdle();
  // Right after the thread wakes up.
  void EndIdle();
  // 1.0 after more than a second awake, 0.0 after more than a second asleep,
  // else the load of the last closed window.
  double GetLoad() const;

 private:
  std::atomic<uint64_t> idle_start_{0};    // 0 while awake
  std::atomic<uint64_t> awake_since_{0};   // 0 while asleep
  std::atomic<uint64_t> idle_total_{0};    // slept in the current window
  std::atomic<uint64_t> window_start_{0};  // 0 before the first window
  std::atomic<double> load_{0.0};
};

}  // namespace zuza
