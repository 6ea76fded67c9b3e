#pragma once
// VerifyFileSignatureMessage: checks the signatures of one batch of a peer's
// entries against the folder key on a worker of the pool, then, on the core
// thread, marks the batch done and has the controller apply what is ready.
//
// Threads: Run on a worker touches only its own batch and the key (which
// any thread may read); Complete runs on the core thread under the core lock.
// Ownership: the pool owns the job; the job keeps the controller, the batch
// and the key alive until it is destroyed.

#include <memory>
#include <string>

#include "file_jobs/files_controller_access.h"
#include "jobs/worker_job.h"

namespace zuza {

class FolderKey;

class VerifyFileSignatureMessage final : public Worker::Job {
 public:
  VerifyFileSignatureMessage(std::shared_ptr<FilesControllerAccess> controller,
                             std::shared_ptr<FilesControllerAccess::VerifyFilesInfo> batch,
                             std::shared_ptr<FolderKey> key);
  ~VerifyFileSignatureMessage() override;

  // Marks each entry whose signature fails.
  bool Run() override;
  void Complete() override;
  std::string GetDescription() const override;

 private:
  const std::shared_ptr<FilesControllerAccess> controller_;
  const std::shared_ptr<FilesControllerAccess::VerifyFilesInfo> batch_;
  const std::shared_ptr<FolderKey> key_;
};

}  // namespace zuza
