#include "file_jobs/cancel_downloading_entry_message.h"

#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_access.h"

namespace zuza {

void CancelDownloadingEntryMessage::Process(FilesControllerAccess* controller) {
  VavoFileEntry* target = entry.Resolve();
  if (!target || !target->IsCreated(true) || target->IsPresentLocally(true) || target->type != EntryType::kFile ||
      !target->IsSelectedForDownload())
    return;
  target->SetSelectedForDownload(false);
  // The entry's torrent would be stopped and removed here
  // ("CancelDownloadingEntryMessage"); entries carry none yet.
  controller->QueueFileEntryJob(target);
}

}  // namespace zuza
