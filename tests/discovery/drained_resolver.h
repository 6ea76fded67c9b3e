#pragma once
// A real resolver whose default completion queue the creating thread
// drains, so completions run there and only when the test lets them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "net/dns_request.h"
#include "net/dns_resolver.h"

namespace zuza {

class DrainedResolver {
 public:
  DrainedResolver() {
    queue_ = resolver_->RegisterCompletionQueue([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++finished_;
      wake_.notify_all();
    });
    resolver_->SetDefaultQueue(static_cast<int32_t>(queue_));
  }

  const std::shared_ptr<DnsResolver>& resolver() const { return resolver_; }

  // Completes every request queued before it: the resolver works in order on
  // one worker and completions come in arrival order. False when the
  // resolver stalls.
  bool Drain() {
    bool done = false;
    resolver_->AddRequest(std::make_shared<DnsRequest>("127.0.0.1", 0, [&](DnsRequest&) { done = true; }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      // Read before draining: a request finishing meanwhile ends the wait.
      const int seen = Finished();
      resolver_->ProcessCompletions(queue_);
      if (done) return true;
      std::unique_lock<std::mutex> lock(mutex_);
      if (!wake_.wait_until(lock, deadline, [&] { return finished_ != seen; })) return false;
    }
  }

  // The requests the worker has finished so far, completed or not.
  int Finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  // Waits, completing nothing, until the worker has finished count requests
  // in all.
  bool WaitForFinished(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_for(lock, std::chrono::seconds(60), [&] { return finished_ >= count; });
  }

 private:
  // Declared before the resolver: its worker wakes through them until it
  // stops.
  std::mutex mutex_;
  std::condition_variable wake_;
  int finished_ = 0;
  std::shared_ptr<DnsResolver> resolver_ = std::make_shared<DnsResolver>();
  uint32_t queue_ = 0;
};

}  // namespace zuza
