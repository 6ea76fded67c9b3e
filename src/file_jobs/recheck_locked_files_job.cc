#include "file_jobs/recheck_locked_files_job.h"

#include <cerrno>
#include <memory>

#include "base/log.h"
#include "core/scheduled_task.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_controller_access.h"
#include "files/open_vavo_handle.h"
#include "files/opp_lock.h"
#include "files/vavo_file_info.h"
#include "files/vavo_handle.h"

namespace zuza {

namespace {

constexpr uint8_t kAccessMarks = kFsErrorLocked | kFsErrorAccessDenied;

}  // namespace

JobState RecheckLockedFilesJob::Setup(FilesControllerAccess* controller) {
  const VavoFileEntryTree& tree = controller->GetTree();
  for (auto it = tree.Begin(); it != tree.End(); it.Next()) {
    VavoFileEntry* entry = it.Get()->GetData();
    if (!entry || !entry->HasFsErrorType(kAccessMarks)) continue;
    items_.push_back(Item{VavoFileEntryRef(entry), entry->GetDiskPath(), 0});
  }
  if (items_.empty()) return JobState::kSkip;
  root_path_ = controller->GetRootPath();
  return JobState::kPerformDisk;
}

bool RecheckLockedFilesJob::Perform(FilesControllerAccess* controller) {
  LogLine("FC[%O]: start RecheckLockedFilesJob \"%s\" ", controller->GetLogKey(), root_path_.c_str());
  for (Item& item : items_) {
    const VavoFileInfo info = GetVavoFileInfo(item.disk_path, 0);
    if (!info.Exists()) {
      item.code = 0;
    } else if (info.GetError() != 0) {
      item.code = info.GetError();
      LogLine("FC[%O]: Unable to check locked state for file \"%s\" - %d", controller->GetLogKey(),
              item.disk_path.c_str(), item.code);
    } else {
      item.code = CheckOpen(info, item.disk_path);
    }
  }
  return true;
}

int32_t RecheckLockedFilesJob::CheckOpen(const VavoFileInfo& info, const std::string& disk_path) {
  const std::shared_ptr<OppLock> lock = CreateOppLock(disk_path, nullptr);
  if (lock->error != 0) return kFileLockedError;
  // Handles exist only for files, folders and links; anything else (a
  // device, a socket) holds no data to be denied.
  if (info.GetEntryType() == FileEntryType::kNone) return 0;
  const std::shared_ptr<VavoHandle> handle = OpenVavoHandle(info);
  if (!handle) return 0;
  const bool opened = handle->Open(OpenMode::kRead, OpenOptions());
  const int32_t error = handle->lastError.load();
  handle->Close();
  return !opened && error == EACCES ? EACCES : 0;
}

void RecheckLockedFilesJob::Complete(FilesControllerAccess* controller) {
  bool still_marked = false;
  for (const Item& item : items_) {
    // An entry replaced or dropped since Setup carries marks of its own.
    VavoFileEntry* entry = item.entry.Resolve();
    if (!entry) continue;
    controller->SetEntryErrorFromSystem(entry, item.code, true);
    if (!entry->HasFsErrorType(kAccessMarks)) controller->NotifyEntryChanged(entry);
    still_marked = still_marked || entry->fs_error_type != 0;
  }
  if (still_marked) {
    if (ScheduledJob* owner = GetScheduledJob()) owner->task()->Schedule(kRescheduleReason);
  }
  LogLine("FC[%O]: finished RecheckLockedFilesJobd \"%s\" ", controller->GetLogKey(), root_path_.c_str());
}

}  // namespace zuza
