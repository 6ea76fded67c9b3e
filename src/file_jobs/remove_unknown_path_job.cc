#include "file_jobs/remove_unknown_path_job.h"

#include "base/log.h"
#include "file_jobs/files_controller_access.h"
#include "files/open_vavo_handle.h"

namespace zuza {

RemoveUnknownPathJob::RemoveUnknownPathJob(std::string path, VavoHandleKind kind)
    : BaseEntryJob(std::string_view(), '/', VavoFileEntryRef()), path_(std::move(path)), kind_(kind) {}

JobState RemoveUnknownPathJob::Setup(FilesControllerAccess*) {
  return JobState::kPerformDisk;
}

bool RemoveUnknownPathJob::Perform(FilesControllerAccess* controller) {
  std::shared_ptr<VavoHandle> handle = OpenVavoHandle(path_, kind_);
  int32_t error = 0;
  if (!handle || !handle->Delete(true, &error)) {
    LogLine("FC[%O]: Unable to remove unknown path \"%s\" - %u, will attempt on next periodic rescan",
            controller->GetLogKey(), handle ? handle->path.c_str() : path_.c_str(),
            static_cast<uint32_t>(error));
  }
  return true;
}

void RemoveUnknownPathJob::Complete(FilesControllerAccess*) {}

}  // namespace zuza
