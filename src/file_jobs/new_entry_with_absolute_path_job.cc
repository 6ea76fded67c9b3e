#include "file_jobs/new_entry_with_absolute_path_job.h"

#include "entries/vavo_file_entry.h"
#include "file_jobs/add_file_with_absolute_path_job.h"
#include "files/vavo_file_info.h"
#include "file_jobs/file_location.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/files_controller_access.h"
#include "jobs/job_activity_report.h"

namespace zuza {

namespace {

FileLocation LocationOf(const VavoFileInfo& info, std::string_view relative_path,
                        const std::string& absolute_path, const FilesControllerAccess& controller) {
  FileLocation location = FileLocation::FileLocationFromInfoAndPath(info, relative_path, controller, false);
  location.path = absolute_path;
  return location;
}

EntryType EntryTypeOf(const VavoFileInfo& info) {
  return static_cast<EntryType>(static_cast<uint8_t>(info.GetEntryType()));
}

}  // namespace

NewEntryWithAbsolutePathJob::NewEntryWithAbsolutePathJob(FilesControllerAccess& controller,
                                                         const VavoFileInfo& info, std::string_view relative_path,
                                                         const std::string& absolute_path, bool skip_errors)
    : NewEntryJob(controller, LocationOf(info, relative_path, absolute_path, controller), EntryTypeOf(info),
                  ScanOptions()),
      description_(DescribeJobPath(absolute_path)) {
  SetNewPath(PathVector(relative_path, controller.GetPathSeparator()));
  SetSkipErrorMarks(skip_errors);
  SetActivity(kRescanning, controller.GetActivityMonitor());
}

NewEntryWithAbsolutePathJob::~NewEntryWithAbsolutePathJob() {
  // Only a job that ran reports: one dropped unstarted has tried nothing.
  if (error() == 0 || !controller || skip_error_marks()) return;
  controller->GetListener()->OnFileOperationFailed(location().path, error(), error_text());
}

void NewEntryWithAbsolutePathJob::OnOutdated(FilesControllerAccess* controller) {
  controller->QueueJobNormal(FilesControllerAccess::EntryJobPtr(new AddFileWithAbsolutePathJob(
      *controller, location().path, path.ToString(), source_root(), skip_error_marks())));
}

void NewEntryWithAbsolutePathJob::ApplyNameOnDisk(VavoFileEntry& target) const {
  target.SetNameOnDisk(location().path);
}

}  // namespace zuza
