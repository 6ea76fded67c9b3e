// Writing an entry's attributes (times, execute bits, access-control lists)
// to disk after a download or when an entry is applied, and reporting failed
// file operations as folder errors.

#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "core/scheduled_task.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/entry_operation_error.h"
#include "file_jobs/file_attributes_activity_scope.h"
#include "file_jobs/passing_failure.h"
#include "file_jobs/scheduled_job.h"
#include "files/open_vavo_handle.h"
#include "files/vavo_handle.h"
#include "files_controller/vavo_files_controller.h"
#include "jobs/job_activity_monitor.h"
#include "platform/clock_cache.h"
#include "platform/linux_vavo_platform_api.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer_errors/error_reporter.h"

namespace zuza {

namespace {

// A stream's handle path is its file's path, "/", the stream's name.
std::string OwningFilePath(const std::string& stream_path) {
  const size_t slash = stream_path.rfind('/');
  if (slash == std::string::npos || slash == 0) return stream_path;
  return stream_path.substr(0, slash);
}

}  // namespace

uint8_t VavoFilesController::ApplyEntryAttributes(const std::string& path, VavoFileEntry& entry) const {
  if (settings()->Get<bool>(kFsWriteFileAttributes)) return WriteEntryAttributes(path, entry);
  const bool is_stream = entry.type == EntryType::kStream;
  return entry.ReadDiskTimes(is_stream ? OwningFilePath(path) : path);
}

uint8_t VavoFilesController::WriteEntryAttributes(const std::string& path, VavoFileEntry& entry) const {
  const bool is_stream = entry.type == EntryType::kStream;
  const std::string target = is_stream ? OwningFilePath(path) : path;
  // A stream's times and lists are the file's: written through a handle of
  // the file, not of the stream.
  std::shared_ptr<VavoHandle> holder = is_stream ? OpenVavoHandle(target, VavoHandleKind::kFile) : nullptr;

  std::shared_ptr<JobActivityMonitor> monitor = activity_monitor_.lock();
  FileAttributesActivityScope scope(monitor, target, "Write");
  // The scope holds the monitor weakly; it may go while the write runs.
  monitor.reset();

  if (entry.type != EntryType::kSymlink) {
    const uint8_t times_error = entry.ApplyTimes(holder, target, entry.mtime, entry.ctime);
    if (times_error != 0) return times_error;
  }
  const uint8_t permissions_error = entry.ApplyPermissions(holder, target);
  if (permissions_error != 0) return permissions_error;
  scope.EnterAclPhase();
  return entry.ApplyAcl(holder, target);
}

void VavoFilesController::ReportFileOperationFailed(const std::string& text) const {
  // The handler keeps one error of equal scope, code and text: a repeated
  // failure does not add a second.
  error_reporter_detail::PostErrorReport(error_handler_, ErrorScope::kFileDownload, VAVO_ERROR::SE_FILE_ENTRY,
                                         text);
}

void VavoFilesController::ReportEntryOperationFailed(VavoFileEntry& entry, int32_t code) {
  error_reporter_detail::PostError(error_handler_, std::make_shared<EntryOperationError>(entry, code));
  ScheduleFixFSErrors("file operation failed");
}

void VavoFilesController::RetryEntryOperationSoon(VavoFileEntry& entry, int32_t code) {
  const int64_t now = CachedNowSeconds.load();
  // Several retries without a passing failure: the shortage had ended.
  if (passing_failures_since_ == 0 || now - last_passing_failure_ > 3 * kPassingFailureRetrySeconds) {
    passing_failures_since_ = now;
  }
  last_passing_failure_ = now;
  LogLine("FC[%O]: disk operation for entry %O failed for now, error: %d (%s), retrying in %d s", GetLogKey(),
          entry.GetPathFmt().get(), code, GetErrorString(code).c_str(), kPassingFailureRetrySeconds);
  if (now - passing_failures_since_ >= kPassingFailureReportAfterSeconds) {
    error_reporter_detail::PostError(error_handler_, std::make_shared<EntryOperationError>(entry, code));
  }
  if (fix_fs_errors_task_) fix_fs_errors_task_->task()->ScheduleIn(kPassingFailureRetrySeconds, "passing failure");
}

}  // namespace zuza
