// The user's clearing of a selective folder's local contents.

#include "base/log.h"
#include "core/core_lock.h"
#include "file_jobs/clean_downloaded_files_job.h"
#include "files_controller/vavo_files_controller.h"

namespace zuza {

bool VavoFilesController::QueueCleanDownloadedFiles() {
  // Called from the user interfaces' threads.
  CoreLock lock;
  LogLine("FC[%O]: Queue clean downloaded files job", GetLogKey());
  QueueJobNormal(EntryJobPtr(new CleanDownloadedFilesJob()));
  return true;
}

}  // namespace zuza
