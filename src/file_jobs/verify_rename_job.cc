#include "file_jobs/verify_rename_job.h"

#include "base/log.h"
#include "file_jobs/files_controller_access.h"
#include "files/path_vector.h"

namespace zuza {

VerifyRenameJob::VerifyRenameJob(FilesControllerAccess& controller, const std::string& source_path,
                                 const std::string& destination_path, const VavoFileInfo::FileID& file_id,
                                 const ScanOptions& options)
    : IndexingJob(controller),
      controller_(&controller),
      source_(source_path, controller),
      options_(options),
      source_path_(source_.path),
      destination_path_(destination_path),
      source_ref_(controller.GetEntryByPath(controller.GetRelativePath(source_path))),
      destination_ref_(controller.GetEntryByPath(controller.GetRelativePath(destination_path))),
      file_id_(file_id) {}

VerifyRenameJob::~VerifyRenameJob() {
  if (!cancelled_) return;
  // Both sides are examined again as independent changes.
  controller_->CheckPathOnDisk(source_path_, 0);
  controller_->CheckPathOnDisk(destination_path_, 0);
}

int32_t VerifyRenameJob::GetQueueClass() const {
  return options_.QueueClassOr(1);
}

JobState VerifyRenameJob::Setup(FilesControllerAccess* /*controller*/) {
  return options_.IsPassAbandoned() ? JobState::kSkip : JobState::kPerformDisk;
}

bool VerifyRenameJob::Perform(FilesControllerAccess* controller) {
  const uint32_t flags = FilesControllerAccess::kPathFixFileId;
  source_info_ = controller->GetFileInfo(source_path_, flags);
  if (source_info_.Exists()) {
    LogLine("FC[%O]: cancel rename \"%s\" to \"%s\", src exists on disk", controller->GetLogKey(),
            source_path_.c_str(), destination_path_.c_str());
    cancelled_ = true;
    return true;
  }
  destination_info_ = controller->GetFileInfo(destination_path_, flags);
  if (!destination_info_.Exists()) {
    LogLine("FC[%O]: cancel rename \"%s\" to \"%s\", dst not exists on disk", controller->GetLogKey(),
            source_path_.c_str(), destination_path_.c_str());
    cancelled_ = true;
    return true;
  }
  const VavoFileInfo::FileID found = destination_info_.GetFileID();
  if (found.Differs(file_id_)) {
    LogLine("FC[%O]: cancel rename \"%s\" to \"%s\", dst has unexpected file_id, %O != %O",
            controller->GetLogKey(), source_path_.c_str(), destination_path_.c_str(), Printable(found.Fmt()),
            Printable(file_id_.Fmt()));
    cancelled_ = true;
  }
  return true;
}

void VerifyRenameJob::Complete(FilesControllerAccess* controller) {
  if (cancelled_ || options_.IsPassAbandoned()) return;
  const char separator = controller->GetPathSeparator();
  if (controller->IsLocationStale(source_ref_, PathVector(controller->GetRelativePath(source_path_), separator),
                                  true)) {
    LogLine("FC[%O]: cancel rename \"%s\" to \"%s\", src entry outdated", controller->GetLogKey(),
            source_path_.c_str(), destination_path_.c_str());
    cancelled_ = true;
    return;
  }
  if (controller->IsLocationStale(destination_ref_,
                                  PathVector(controller->GetRelativePath(destination_path_), separator), true)) {
    LogLine("FC[%O]: cancel rename \"%s\" to \"%s\", dst entry outdated", controller->GetLogKey(),
            source_path_.c_str(), destination_path_.c_str());
    cancelled_ = true;
    return;
  }
  // The entries were not changed since the job was made; the location's
  // pointers are taken from the tree as it is now.
  source_.Resolve(*controller, true);
  source_.fileInfo = source_info_;
  controller->OnFsEvent(source_, destination_info_, true, options_);
}

}  // namespace zuza
