#include "encryption/encryption_plain_job.h"

#include <utility>

namespace zuza {

EncryptionPlainJob::EncryptionPlainJob(std::shared_ptr<EncryptJobTracker> tracker, int64_t worker_index,
                                       std::function<void()> run, std::function<void()> complete)
    : EncryptPipeJob(std::move(tracker), worker_index), run_(std::move(run)), complete_(std::move(complete)) {}

void EncryptionPlainJob::Complete() {
  std::function<void()> complete = std::move(complete_);
  complete_ = nullptr;
  complete();
}

void EncryptionPlainJob::RunOnWorker() {
  if (run_) run_();
}

}  // namespace zuza
