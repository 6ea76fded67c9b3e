#pragma once
// EntryOperationError: the folder error of one entry that could not be
// brought in line with its version on disk ("file operation failed for entry
// \"<path on disk>\"", scope 7, code SE_FILE_ENTRY). It stops nothing: the
// rest of the folder goes on syncing both ways, while the entry keeps its
// pending disk operation and the periodic fix applies it again. The error
// goes once the entry no longer waits for its disk operation, or has gone or
// taken a newer version (whose own failure is reported afresh).
//
// Threads: the core message thread under the core lock, as every folder
// error and the entry tree it refers to.

#include "entries/vavo_file_entry_ref.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

class VavoFileEntry;

class EntryOperationError final : public TransferError {
 public:
  // entry: the tree's entry; its path on disk names it in the text.
  explicit EntryOperationError(VavoFileEntry& entry);

  Revalidation Revalidate(BaseTransfer* transfer) override;

 private:
  VavoFileEntryRef entry_;
};

}  // namespace zuza
