#include "encryption/encrypt_job_tracker.h"

#include <utility>

namespace zuza {

EncryptPipeJob::EncryptPipeJob(std::shared_ptr<EncryptJobTracker> tracker, int64_t worker_index)
    : tracker_(std::move(tracker)), worker_index_(worker_index) {
  tracker_->runs_pending.fetch_add(1);
}

EncryptPipeJob::~EncryptPipeJob() { EndRun(); }

bool EncryptPipeJob::Run() {
  RunOnWorker();
  EndRun();
  return true;
}

void EncryptPipeJob::EndRun() {
  if (!run_pending_) return;
  run_pending_ = false;
  // Last touch of the pipe's state is behind us: the stop steps may now
  // delete the pipe once the stack's thread has gone.
  tracker_->runs_pending.fetch_sub(1);
}

}  // namespace zuza
