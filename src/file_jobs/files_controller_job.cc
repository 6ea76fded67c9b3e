#include "file_jobs/files_controller_job.h"

namespace zuza {

bool FilesControllerJob::ResumeAfterAsyncIo(FilesControllerAccess*) {
  return true;
}

}  // namespace zuza
