#pragma once
// EncryptionPlainJob: a job of an encryption pipe that carries no data. It
// goes to the pipe's worker behind the pipe's earlier jobs, so its completion
// runs on the stack's thread after theirs: state changes and the stop use it
// to keep their place behind the data. The optional run function does work
// on the worker that belongs there (trimming the handler's output buffers).

#include <cstdint>
#include <functional>
#include <memory>

#include "encryption/encrypt_job_tracker.h"

namespace zuza {

class EncryptionPlainJob final : public EncryptPipeJob {
 public:
  // complete must not be empty; run may be.
  EncryptionPlainJob(std::shared_ptr<EncryptJobTracker> tracker, int64_t worker_index, std::function<void()> run,
                     std::function<void()> complete);

  void Complete() override;

 protected:
  void RunOnWorker() override;

 private:
  std::function<void()> run_;
  std::function<void()> complete_;
};

}  // namespace zuza
