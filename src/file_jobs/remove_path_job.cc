#include "file_jobs/remove_path_job.h"

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "entries/pv_info.h"
#include "files/open_vavo_handle.h"
#include "files/vavo_file_info.h"
#include "files/vavo_handle.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/remove_entry_torrent.h"
#include "file_jobs/files_controller_access.h"

namespace zuza {

RemovePathJob::RemovePathJob(VavoFileEntry* target, bool mark_removed)
    : BaseEntryJob(target), mark_removed_(mark_removed) {}

JobState RemovePathJob::Setup(FilesControllerAccess* controller) {
  VavoFileEntry* target = entry.Resolve();
  entry_copy_.Assign(*target);
  const std::string path = target->GetPathOnDisk();
  // A named stream lives and goes with its file; the users' removals name
  // tree paths, which reach streams too.
  if (target->type == EntryType::kStream) {
    LogLine("FC[%O]: Won't remove entry \"%s\" - it is a stream of its file", controller->GetLogKey(),
            path.c_str());
    return JobState::kSkip;
  }
  const bool placeholder = target->IsPlaceholder(false);
  const bool represented = target->IsPresentLocally(true) || placeholder ||
                           target->GetPVInfo().type != EntryType::kUnknown || target->IsSelectedForDownload();
  if (!represented) {
    if (mark_removed_) {
      done_ = true;
      LogLine("FC[%O]: Remove entry \"%s\": nothing to delete, will mark entry as removed",
              controller->GetLogKey(), path.c_str());
      return JobState::kComplete;
    }
    LogLine("FC[%O]: Won't remove entry \"%s\" - not represented on disk", controller->GetLogKey(),
            path.c_str());
    return JobState::kSkip;
  }
  if (placeholder && !mark_removed_) {
    LogLine("FC[%O]: Won't remove entry \"%s\" from this device, it is a placeholder",
            controller->GetLogKey(), path.c_str());
    return JobState::kSkip;
  }
  RemoveEntryTorrent(*controller, target, "RemovePathJob");
  return JobState::kPerformDisk;
}

bool RemovePathJob::Perform(FilesControllerAccess* controller) {
  // Setup skips streams.
  FATAL_ASSERT(entry_copy_.type != EntryType::kStream);
  const std::string path = entry_copy_.GetDiskPath();
  const VavoFileInfo info = GetVavoFileInfo(path, 1);
  if (!info.Exists()) {
    LogLine("FC[%O]: Not removed entry \"%s\" from this device - entry does not exists anymore",
            controller->GetLogKey(), path.c_str());
  } else if (info.GetError() != 0) {
    LogLine("FC[%O]: Unable to remove entry \"%s\" from this device: unable to obtain file info - %d",
            controller->GetLogKey(), path.c_str(), info.GetError());
    return true;
  } else {
    std::shared_ptr<VavoHandle> handle = OpenVavoHandle(info);
    int32_t error = 0;
    if (!handle || !handle->Delete(true, &error)) {
      LogLine("FC[%O]: Unable to remove entry \"%s\" - %d", controller->GetLogKey(), path.c_str(),
              handle ? error : 0);
      return true;
    }
    LogLine("FC[%O]: Removed entry \"%s\" from this device", controller->GetLogKey(), path.c_str());
  }
  if (controller->GetFSBridge())
    DeleteEntryTempFiles(*controller->GetFSBridge(), controller->GetPrefsFolderName(), &entry_copy_);
  done_ = true;
  return true;
}

void RemovePathJob::Complete(FilesControllerAccess* controller) {
  if (!done_) return;
  VavoFileEntry* target = entry.Resolve();
  if (!target) return;
  controller->GetStrategy()->RemoveEntry(target, mark_removed_);
  controller->GetListener()->OnPathRemoved(target->GetPath(), mark_removed_);
}

}  // namespace zuza
