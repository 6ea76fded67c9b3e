#include "file_jobs/read_streams_job.h"

#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_access.h"

namespace zuza {

ReadStreamsJob::ReadStreamsJob(FilesControllerAccess& controller, VavoFileEntry* entry_in,
                               const VavoFileInfo& info_in, const ScanOptions& options_in)
    : IndexingJob(controller, entry_in), file_entry(entry_in), info(info_in), options(options_in) {}

int32_t ReadStreamsJob::GetQueueClass() const {
  return options.QueueClassOr(1);
}

JobState ReadStreamsJob::Setup(FilesControllerAccess*) {
  if (options.IsPassAbandoned()) return JobState::kSkip;
  if (VavoFileEntry* live = entry.Resolve()) disk_path_ = live->GetDiskPath();
  return JobState::kPerformDisk;
}

bool ReadStreamsJob::Perform(FilesControllerAccess* controller) {
  if (controller->GetAccessError(false) != VAVO_ERROR::SE_NO_ERROR) return true;
  if (!info.HasPath()) {
    if (disk_path_.empty()) return true;
    info = GetVavoFileInfo(disk_path_, controller->GetPathFixFlags(FilesControllerAccess::kPathFixFileId));
  }
  if (info.GetError() == 0) attrs_loaded = info.LoadExtendedAttributes();
  return true;
}

void ReadStreamsJob::Complete(FilesControllerAccess* controller) {
  if (options.state) options.state->streams += info.GetExtendedAttributes().size();
  if (controller->GetAccessError(false) != VAVO_ERROR::SE_NO_ERROR || !attrs_loaded || options.IsPassAbandoned())
    return;
  // The tree may have dropped or replaced the entry while the job ran.
  VavoFileEntry* live = entry.Resolve();
  if (!live || live != file_entry) return;
  controller->ProcessStreams(live, info, options);
}

}  // namespace zuza
