#include "file_jobs/fix_fs_error_job.h"

namespace zuza {

FixFSErrorJob::FixFSErrorJob(FilesControllerAccess& controller, VavoFileEntry* entry)
    : FileEntryJob(controller, entry, nullptr) {}

// The task's count drops first (the Worker part, under the core lock), then
// the applying job goes.
FixFSErrorJob::~FixFSErrorJob() = default;

}  // namespace zuza
