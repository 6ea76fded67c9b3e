#pragma once
// TransferErrorFileEntry: a folder error for files that cannot be downloaded,
// carrying one file-entry error (entry_errors/file_entry_error.h), which may stand for
// several files with the same problem. The folder state merges a newer one
// into it through the file-entry errors, and drops it once its file-entry
// error no longer applies. Its file is the one the file-entry error points
// at, and it is about every file that error is. Scope 7: never saved. Core
// message thread, as every folder error and the file-entry errors.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "transfer_errors/transfer_error.h"

namespace zuza {

class BaseFileEntryError;

class TransferErrorFileEntry : public TransferError {
 public:
  // error must not be null.
  explicit TransferErrorFileEntry(std::shared_ptr<BaseFileEntryError> error);

  // Gone once the file-entry error's Refresh says it no longer applies.
  Revalidation Revalidate(BaseTransfer* transfer) override;
  // Takes in another file-entry folder error of equal scope, code and text
  // when the file-entry errors merge.
  bool Merge(const BaseTransferError* other) override;
  // Equal scope, code and text, and file-entry errors that are the same.
  bool IsSame(const BaseTransferError* other) const override;
  // Both are the file-entry error's description.
  std::string GetDescription() const override;
  std::string GetFullText() const override;
  // The file-entry error's path with the system error of that file; none
  // while it has no path.
  std::optional<ErrorFile> GetFile() const override;
  std::optional<int32_t> FindFileError(const VavoFileEntry& entry) const override;

  const std::shared_ptr<BaseFileEntryError>& GetFileEntryError() const { return error_; }

 private:
  // other as a file-entry folder error that passes TransferError's test; null
  // otherwise.
  const TransferErrorFileEntry* AsComparable(const BaseTransferError* other) const;

  std::shared_ptr<BaseFileEntryError> error_;
};

}  // namespace zuza
