#include "file_jobs/select_file_for_download_message.h"

#include "base/log.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/files_controller_access.h"

namespace zuza {

void SelectFileForDownloadMessage::Process(FilesControllerAccess* controller) {
  VavoFileEntry* target = entry.Resolve();
  if (!target) return;
  const StringSerializable* key = controller->GetLogKey();
  LogLine("SS[%O]: select for download path: %O type: %s placeholder: %d, state: %d", key,
          target->GetPathFmt().get(), target->GetTypeName(), target->IsPlaceholder(false) ? 1 : 0,
          static_cast<int32_t>(target->GetLiveState(true)));
  if (!target->IsCreated(true)) return;

  if (target->IsPlaceholder(false)) {
    // The folders below a placeholder folder become real; its files stay
    // placeholders until they are selected themselves.
    for (VavoFileEntry* item : FilesControllerStrategy::Subtree(target)) {
      if (!item->IsCreated(true)) continue;
      if (item->type == EntryType::kFile && item != target) {
        item->SetSelectedForDownload(false);
        LogLine("SS[%O]: will recreate placeholder for file %O", key, item->GetPathFmt().get());
      } else {
        LogLine("SS[%O]: entry %O is now selected for download", key, item->GetPathFmt().get());
        item->SetSelectedForDownload(true);
      }
      controller->ForgetFileId(item);
      if (item->type == EntryType::kFile && item->IsSelectedForDownload() &&
          !item->HasFlag(VavoFileEntry::kPendingDiskOperation)) {
        // The download replaces the placeholder.
        controller->GetListener()->OnFileWantsDownload(item);
      } else {
        controller->QueueFileEntryJob(item);
      }
      controller->MarkChangedAndSave();
    }
    return;
  }

  if (target->type == EntryType::kFolder && target->IsSelectedForDownload())
    target->SetSelectChildrenForDownload(true);
  for (VavoFileEntry* item : FilesControllerStrategy::Subtree(target)) {
    if (!item->IsCreated(true)) continue;
    // Selecting clears a pending disk operation: the job's mark comes after.
    item->SetSelectedForDownload(true);
    controller->ForgetFileId(item);
    controller->QueueFileEntryJob(item);
    controller->MarkChangedAndSave();
    LogLine("SS[%O]: entry %O is now selected for download", key, item->GetPathFmt().get());
  }
}

}  // namespace zuza
