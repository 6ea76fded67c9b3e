#include "files_controller/create_file_entry_job.h"

#include <utility>

#include "entries/vavo_file_entry.h"
#include "files_controller/apply_root_acl_job.h"
#include "files_controller/fix_root_acl_error_job.h"
#include "files_controller/scheduled_job.h"

namespace zuza {

VavoFilesController::EntryJobPtr CreateFileEntryJob(VavoFilesController& controller, VavoFileEntry* remote,
                                                    std::shared_ptr<const void> source, ScheduledJob* fix_task) {
  if (!remote->IsRootAclEntry()) {
    // Other entries are applied by the file-entry job (FileEntryJob, or
    // FixFSErrorJob for the periodic fix) once it exists.
    return nullptr;
  }
  if (!fix_task) {
    return VavoFilesController::EntryJobPtr(new ApplyRootACLJob(controller, remote, std::move(source)));
  }
  auto job = new FixRootACLErrorJob(controller, remote);
  job->Bind(fix_task);
  return VavoFilesController::EntryJobPtr(job);
}

}  // namespace zuza
