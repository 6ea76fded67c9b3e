#pragma once
// NetworkWakeup: how other threads make the network thread start its next
// loop iteration early. The loop waits at most 25 ms while it has work in
// view, so a wake-up only writes to the eventfd when the loop has announced
// a longer wait (after finishing an iteration's work: an idle loop waits so
// until the next tick) or when forced. Forced is for an answer someone waits
// for, which must not sit out even the short wait.
//
// The timeout and the request time are read without a lock. The loop sets
// the long timeout before it looks whether its iteration was asked for more
// (requests()), and a wake-up counts itself before it reads the timeout: one
// of the two sees the other, so a request is never left to a long wait.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zuza {

class EventFD;

class NetworkWakeup {
 public:
  static constexpr int kBusyTimeoutMs = 25;
  static constexpr int kIdleTimeoutMs = 1000;

  // True when it wrote to the eventfd. Does nothing on the network thread.
  bool Wakeup(bool force);

  // The socket is set and cleared under a mutex of its own, which a wake-up
  // holds while it writes, so a cleared socket may be deleted at once.
  void set_socket(EventFD* socket);
  void set_network_thread(uint64_t thread_id) { network_thread_.store(thread_id, std::memory_order_release); }
  uint64_t network_thread() const { return network_thread_.load(std::memory_order_acquire); }
  void set_loop_timeout(int ms) { loop_timeout_ms_.store(ms); }
  int loop_timeout() const { return loop_timeout_ms_.load(); }
  // GetMonotonicSeconds of the last effective wake-up.
  int64_t last_request() const { return last_request_.load(std::memory_order_relaxed); }
  // How many wake-ups other threads asked for, effective or not.
  uint64_t requests() const { return requests_.load(); }

 private:
  std::mutex socket_mutex_;
  EventFD* socket_ = nullptr;  // under socket_mutex_
  std::atomic<uint64_t> network_thread_{0};
  std::atomic<int> loop_timeout_ms_{kBusyTimeoutMs};
  std::atomic<int64_t> last_request_{0};
  std::atomic<uint64_t> requests_{0};
};

}  // namespace zuza
