#pragma once
// A folder error about one entry of a folder's tree, with the system error
// its failure came with, that stays until the test clears it: the kinds the
// daemon makes about files go once their file is complete, as every file of
// a scanned folder is. Its text is "could not write <path>".

#include <cstdint>
#include <optional>
#include <string>

#include "entries/vavo_file_entry.h"
#include "platform/vavo_error.h"
#include "transfer_errors/error_scope.h"
#include "transfer_errors/transfer_error.h"

namespace zuza::api_test {

class ErrorAboutEntry final : public TransferError {
 public:
  // entry: the tree's own, unchanged while the error is shown.
  ErrorAboutEntry(const VavoFileEntry& entry, int32_t system_error)
      : TransferError(ErrorScope::kFileDownload, VAVO_ERROR::SE_FILE_ENTRY,
                      "could not write " + entry.GetRootRelativeDiskPath()),
        entry_(&entry),
        file_{entry.GetRootRelativeDiskPath(), system_error} {}

  std::optional<ErrorFile> GetFile() const override { return file_; }
  std::optional<int32_t> FindFileError(const VavoFileEntry& entry) const override {
    if (&entry != entry_) return std::nullopt;
    return file_.system_error;
  }

 private:
  const VavoFileEntry* entry_;
  ErrorFile file_;
};

}  // namespace zuza::api_test
