#include "file_jobs/create_file_entry_job.h"

#include <utility>

#include "entries/vavo_file_entry.h"
#include "file_jobs/apply_root_acl_job.h"
#include "file_jobs/file_entry_job.h"
#include "file_jobs/fix_fs_error_job.h"
#include "file_jobs/fix_root_acl_error_job.h"
#include "file_jobs/scheduled_job.h"
#include "peers/vavo_peer.h"

namespace zuza {

FilesControllerAccess::EntryJobPtr CreateFileEntryJob(FilesControllerAccess& controller, VavoFileEntry* remote,
                                                    std::shared_ptr<const VavoPeer> source, ScheduledJob* fix_task) {
  if (!remote->IsRootAclEntry()) {
    if (!fix_task) return FilesControllerAccess::EntryJobPtr(new FileEntryJob(controller, remote, std::move(source)));
    auto job = new FixFSErrorJob(controller, remote);
    job->Bind(fix_task);
    return FilesControllerAccess::EntryJobPtr(job);
  }
  if (!fix_task) {
    return FilesControllerAccess::EntryJobPtr(new ApplyRootACLJob(controller, remote, std::move(source)));
  }
  auto job = new FixRootACLErrorJob(controller, remote);
  job->Bind(fix_task);
  return FilesControllerAccess::EntryJobPtr(job);
}

}  // namespace zuza
