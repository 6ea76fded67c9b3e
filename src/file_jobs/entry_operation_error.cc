#include "file_jobs/entry_operation_error.h"

#include <string>

#include "entries/vavo_file_entry.h"

namespace zuza {

EntryOperationError::EntryOperationError(VavoFileEntry& entry)
    : TransferError(ErrorScope::kFileDownload, VAVO_ERROR::SE_FILE_ENTRY,
                    "file operation failed for entry \"" + entry.GetDiskPath() + "\""),
      entry_(&entry) {}

Revalidation EntryOperationError::Revalidate(BaseTransfer*) {
  const VavoFileEntry* entry = entry_.Resolve();
  return entry && entry->HasFlag(VavoFileEntry::kPendingDiskOperation) ? Revalidation::kUnchanged
                                                                        : Revalidation::kGone;
}

}  // namespace zuza
