#include "file_jobs/fix_root_acl_error_job.h"

#include "core/core_lock.h"
#include "core/scheduled_task.h"
#include "entries/vavo_file_entry.h"

namespace zuza {

FixRootACLErrorJob::FixRootACLErrorJob(FilesControllerAccess& controller, VavoFileEntry* entry)
    : ApplyRootACLJob(controller, entry, nullptr) {}

FixRootACLErrorJob::~FixRootACLErrorJob() {
  CoreLock lock;
  const VavoFileEntry* tree_entry = entry.Resolve();
  if (!tree_entry || !tree_entry->HasFlag(VavoFileEntry::kPendingDiskOperation)) return;
  if (ScheduledJob* owner = GetScheduledJob()) owner->task()->Schedule(kRescheduleReason);
}

}  // namespace zuza
