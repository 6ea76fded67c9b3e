#include "net/network_wakeup.h"

#include "net/event_fd.h"
#include "platform/monotonic_clock.h"
#include "platform/thread_record.h"

namespace zuza {

bool NetworkWakeup::Wakeup(bool force) {
  if (CurrentThreadId() == network_thread()) return false;
  requests_.fetch_add(1);
  if (!force && loop_timeout() <= kBusyTimeoutMs) return false;
  set_loop_timeout(kBusyTimeoutMs);
  last_request_.store(GetMonotonicSeconds(), std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(socket_mutex_);
  if (!socket_) return false;
  socket_->Signal();
  return true;
}

void NetworkWakeup::set_socket(EventFD* socket) {
  std::lock_guard<std::mutex> lock(socket_mutex_);
  socket_ = socket;
}

}  // namespace zuza
