#pragma once
// BaseEntryMessage: an entry job whose whole work runs on the core thread at
// the moment the queue starts it (Process), under the same path exclusion as
// any job, after which it is destroyed without a completion. A message on
// the folder root waits until no job runs, and holds back every job queued
// after it: messages are barriers.

#include <cstdint>
#include <string_view>

#include "file_jobs/base_entry_job.h"

namespace zuza {

class BaseEntryMessage : public BaseEntryJob {
 public:
  using BaseEntryJob::BaseEntryJob;

  // The message's body, on the core thread under the core lock.
  virtual void Process(FilesControllerAccess* controller) = 0;

  int32_t GetQueueClass() const override;
  JobState Setup(FilesControllerAccess* controller) final;
  bool Perform(FilesControllerAccess* controller) final;
  void Complete(FilesControllerAccess* controller) final;
};

}  // namespace zuza
