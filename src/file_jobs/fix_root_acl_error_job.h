#pragma once
// FixRootACLErrorJob: the "FixFSErrors" task's retry of the root
// access-list entry: an ApplyRootACLJob of the tree's own version that
// counts as alive for the task until destroyed. When the entry is still
// pending then, the fix did not take and the task is armed again at once.
//
// Threads: as ApplyRootACLJob; the destructor takes the core lock, as a
// pool discarding the job at shutdown destroys it on its own thread.

#include "file_jobs/apply_root_acl_job.h"
#include "file_jobs/scheduled_job.h"

namespace zuza {

class FixRootACLErrorJob final : public ApplyRootACLJob, public ScheduledJob::Worker {
 public:
  static constexpr const char kRescheduleReason[] = "FixFSError failed for root acl";

  // entry: the tree's root access-list entry.
  FixRootACLErrorJob(FilesControllerAccess& controller, VavoFileEntry* entry);
  ~FixRootACLErrorJob() override;

  const char* GetTypeName() const override { return "FixRootACLErrorJob"; }
};

}  // namespace zuza
