#pragma once
// FixFSErrorJob: the "FixFSErrors" task's retry of an entry whose disk
// operation failed (pending_disk_operation): a FileEntryJob of the tree's own
// version that counts as alive for the task until destroyed, so that the
// task's next pass waits for it. It reports nothing back to the task: an
// entry that still fails keeps its mark and is picked by the next pass.
//
// Threads: as FileEntryJob; the Worker part takes the core lock as it is
// released, as a pool discarding the job at shutdown destroys it on its own
// thread.

#include "file_jobs/file_entry_job.h"
#include "file_jobs/scheduled_job.h"

namespace zuza {

class FixFSErrorJob final : public FileEntryJob, public ScheduledJob::Worker {
 public:
  // entry: the tree's entry to apply again.
  FixFSErrorJob(FilesControllerAccess& controller, VavoFileEntry* entry);
  ~FixFSErrorJob() override;

  const char* GetTypeName() const override { return "FixFSErrorJob"; }
};

}  // namespace zuza
