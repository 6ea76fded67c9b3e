#pragma once
// FilesControllerJob: a worker job done for a folder's files controller. The
// controller's queue binds the job to its controller when it starts it; the
// job then keeps the controller alive until it is destroyed.
//
// Threads: Perform and ResumeAfterAsyncIo run on a worker-pool or disk-I/O
// thread and must not touch the controller's trees or lists; Complete runs on
// the core message thread under the core lock, where the job may change its
// controller directly.

#include <memory>

#include "jobs/worker_job.h"

namespace zuza {

class FilesControllerAccess;

class FilesControllerJob : public Worker::Job {
 public:
  // The work step. true: Complete follows on the core thread, then the job is
  // destroyed. false: the job has passed itself on to another pool.
  virtual bool Perform(FilesControllerAccess* controller) = 0;
  // After an asynchronous disk request of the job ended; as Perform.
  virtual bool ResumeAfterAsyncIo(FilesControllerAccess* controller);
  virtual void Complete(FilesControllerAccess* controller) = 0;

  bool Run() final { return Perform(controller.get()); }
  bool OnAsyncDone() final { return ResumeAfterAsyncIo(controller.get()); }
  void Complete() final { Complete(controller.get()); }

  // Empty until the queue starts the job.
  std::shared_ptr<FilesControllerAccess> controller;
};

}  // namespace zuza
