#include "file_jobs/entry_operation_error.h"

#include <string>

#include "entries/vavo_file_entry.h"

namespace zuza {

EntryOperationError::EntryOperationError(VavoFileEntry& entry, int32_t system_error)
    : TransferError(ErrorScope::kFileDownload, VAVO_ERROR::SE_FILE_ENTRY,
                    "file operation failed for entry \"" + entry.GetDiskPath() + "\""),
      entry_(&entry),
      path_(entry.GetRootRelativeDiskPath()),
      system_error_(system_error) {}

Revalidation EntryOperationError::Revalidate(BaseTransfer*) {
  const VavoFileEntry* entry = entry_.Resolve();
  return entry && entry->HasFlag(VavoFileEntry::kPendingDiskOperation) ? Revalidation::kUnchanged
                                                                        : Revalidation::kGone;
}

std::optional<ErrorFile> EntryOperationError::GetFile() const {
  return ErrorFile{path_, system_error_};
}

std::optional<int32_t> EntryOperationError::FindFileError(const VavoFileEntry& entry) const {
  if (entry_.Resolve() != &entry) return std::nullopt;
  return system_error_;
}

}  // namespace zuza
