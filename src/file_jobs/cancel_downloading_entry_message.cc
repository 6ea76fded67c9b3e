#include "file_jobs/cancel_downloading_entry_message.h"

#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_access.h"
#include "file_jobs/remove_entry_torrent.h"

namespace zuza {

void CancelDownloadingEntryMessage::Process(FilesControllerAccess* controller) {
  VavoFileEntry* target = entry.Resolve();
  if (!target || !target->IsCreated(true) || target->IsPresentLocally(true) || target->type != EntryType::kFile ||
      !target->IsSelectedForDownload())
    return;
  target->SetSelectedForDownload(false);
  RemoveEntryTorrent(*controller, target, "CancelDownloadingEntryMessage");
  // The entry job writes the placeholder back.
  target->SetFlag(VavoFileEntry::kChanged, true);
  target->SetFlag(VavoFileEntry::kPendingDiskOperation, true);
  controller->QueueFileEntryJob(target);
}

}  // namespace zuza
