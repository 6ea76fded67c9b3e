#include "file_jobs/create_placeholder_message.h"

#include "base/log.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/files_controller_access.h"

namespace zuza {

void CreatePlaceholderMessage::Process(FilesControllerAccess* controller) {
  VavoFileEntry* target = entry.Resolve();
  if (!target) return;
  for (VavoFileEntry* item : FilesControllerStrategy::Subtree(target)) {
    if (!item->IsCreated(true)) continue;
    item->SetSelectedForDownload(false);
    item->SetPlaceholder(false);
    controller->ForgetFileId(item);
    controller->NotifyEntryUpdated(item);
  }
  LogLine("SS[%O]: selective sync mode, create placeholder for %O", controller->GetLogKey(),
          target->GetPathFmt().get());
  // The entry job of an entry that is not new deletes its unfinished
  // download files before it writes the placeholder.
  controller->QueueFileEntryJob(target);
}

}  // namespace zuza
