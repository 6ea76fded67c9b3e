#pragma once
// CreateFileEntryJob: the job that applies a version of an entry to the
// folder. The root access-list entry gets an ApplyRootACLJob, any other a
// FileEntryJob; with a periodic-fix task, their retry variants
// (FixRootACLErrorJob, FixFSErrorJob) bound to that task.
//
// Threads: the core thread, under the core lock.

#include <memory>

#include "file_jobs/base_entry_job.h"
#include "file_jobs/files_controller_access.h"

namespace zuza {

class ScheduledJob;
class VavoPeer;

// remote: the version to apply; source: the peer that sent it (kept by the
// job), null for the tree's own version. fix_task: the periodic-fix task the
// job counts for, or null.
FilesControllerAccess::EntryJobPtr CreateFileEntryJob(FilesControllerAccess& controller, VavoFileEntry* remote,
                                                    std::shared_ptr<const VavoPeer> source, ScheduledJob* fix_task);

}  // namespace zuza
