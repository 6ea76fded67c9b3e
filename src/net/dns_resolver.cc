#include "net/dns_resolver.h"

#include <utility>

#include "base/log.h"
#include "jobs/worker.h"
#include "jobs/worker_job.h"
#include "net/dns_request.h"

namespace zuza {

namespace {

// Resolves its request on the worker and completes it on the owner's queue;
// holding a reference keeps the request alive until then.
class ResolveJob : public Worker::Job {
 public:
  explicit ResolveJob(std::shared_ptr<BaseDnsRequest> request) : request_(std::move(request)) {}

  bool Run() override {
    request_->Resolve();
    return true;
  }
  void Complete() override { request_->Complete(); }

 private:
  std::shared_ptr<BaseDnsRequest> request_;
};

}  // namespace

DnsResolver::DnsResolver() : worker_(std::make_shared<Worker>(this)) {
  worker_->Start();
}

DnsResolver::~DnsResolver() {
  // The worker calls back into this completer: it must be gone first.
  worker_->StopIfRunning();
  worker_.reset();
}

void DnsResolver::AddRequest(std::shared_ptr<BaseDnsRequest> request, int32_t queue_id) {
  if (queue_id == kDefaultQueue) queue_id = GetDefaultQueue();
  if (!LOG_ASSERT(queue_id >= 0 && request)) return;
  Worker::JobPtr job(new ResolveJob(std::move(request)));
  job->SetCompletionQueue(static_cast<uint32_t>(queue_id));
  worker_->AddJob(job, true);
}

}  // namespace zuza
