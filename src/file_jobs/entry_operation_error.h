#pragma once
// EntryOperationError: the folder error of one entry that could not be
// brought in line with its version on disk ("file operation failed for entry
// \"<path on disk>\"", scope 7, code SE_FILE_ENTRY). It stops nothing: the
// rest of the folder goes on syncing both ways, while the entry keeps its
// pending disk operation and the periodic fix applies it again. The error
// goes once the entry no longer waits for its disk operation, or has gone or
// taken a newer version (whose own failure is reported afresh). Its file is
// the entry, with the system error its disk operation failed with.
//
// Threads: the core message thread under the core lock, as every folder
// error and the entry tree it refers to.

#include <cstdint>
#include <optional>
#include <string>

#include "entries/vavo_file_entry_ref.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

class VavoFileEntry;

class EntryOperationError final : public TransferError {
 public:
  // entry: the tree's entry; its path on disk names it in the text.
  // system_error: the errno of the failure, 0 when none is known.
  EntryOperationError(VavoFileEntry& entry, int32_t system_error);

  Revalidation Revalidate(BaseTransfer* transfer) override;
  std::optional<ErrorFile> GetFile() const override;
  std::optional<int32_t> FindFileError(const VavoFileEntry& entry) const override;

 private:
  VavoFileEntryRef entry_;
  // Below the folder's root, as the entry was when it failed.
  std::string path_;
  int32_t system_error_;
};

}  // namespace zuza
