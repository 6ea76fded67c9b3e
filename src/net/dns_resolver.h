#pragma once
// The daemon's one host-name resolver: a single worker thread runs the
// requests' blocking lookups strictly in the order they were added, and
// each finished request is completed on the thread that owns its completion
// queue (the resolver's default, the core message thread, or the network
// thread's own queue). Nothing is cached.
//
// Threads: AddRequest and SetDefaultQueue from any thread; the completion
// queues are registered and drained as WorkCompleter describes. Destroying
// the resolver stops and joins the worker; requests not yet resolved are
// neither resolved nor completed.

#include <atomic>
#include <cstdint>
#include <memory>

#include "jobs/work_completer.h"

namespace zuza {

class BaseDnsRequest;
class Worker;

class DnsResolver final : public WorkCompleter {
 public:
  static constexpr int32_t kDefaultQueue = -1;

  // Starts the worker thread.
  DnsResolver();
  ~DnsResolver();

  // Queues the request on the worker; it completes on queue_id, or on the
  // default queue for kDefaultQueue. With no queue to complete on the request
  // is refused (an assertion is logged) and never resolved nor called back.
  void AddRequest(std::shared_ptr<BaseDnsRequest> request, int32_t queue_id = kDefaultQueue);

  // The queue (registered with this resolver) that kDefaultQueue stands for.
  void SetDefaultQueue(int32_t queue_id) { default_queue_.store(queue_id, std::memory_order_release); }
  int32_t GetDefaultQueue() const { return default_queue_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<Worker> worker_;
  std::atomic<int32_t> default_queue_{kDefaultQueue};
};

}  // namespace zuza
