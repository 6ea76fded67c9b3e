#include "file_jobs/notify_conflict_name_message.h"

#include "base/path_text.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/files_controller_access.h"

namespace zuza {

void NotifyConflictNameMessage::Process(FilesControllerAccess* controller) {
  if (!IsPathUnder(controller->GetVavoPath(), path_)) return;
  VavoFileEntry* entry = controller->GetEntryByAbsolutePath(path_);
  if (!entry) return;
  // The name was taken back meanwhile: the entry is stored under its own name.
  if (entry->HasNameOnDisk() && SplitPath(entry->GetDiskPath()).second == entry->GetName()) return;
  controller->GetListener()->OnConflictNameAssigned(entry);
}

}  // namespace zuza
