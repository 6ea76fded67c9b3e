#include "entry_errors/transfer_error_file_entry.h"

#include <utility>

#include "base/log.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_ref.h"
#include "entry_errors/file_entry_error.h"

namespace zuza {

TransferErrorFileEntry::TransferErrorFileEntry(std::shared_ptr<BaseFileEntryError> error)
    : TransferError(ErrorScope::kFileDownload, VAVO_ERROR::SE_FILE_ENTRY, std::string()),
      error_(std::move(error)) {
  FATAL_ASSERT(error_);
}

Revalidation TransferErrorFileEntry::Revalidate(BaseTransfer*) {
  return error_->Refresh() ? Revalidation::kUnchanged : Revalidation::kGone;
}

const TransferErrorFileEntry* TransferErrorFileEntry::AsComparable(const BaseTransferError* other) const {
  if (!TransferError::IsSame(other)) return nullptr;
  return dynamic_cast<const TransferErrorFileEntry*>(other);
}

bool TransferErrorFileEntry::Merge(const BaseTransferError* other) {
  const TransferErrorFileEntry* entry = AsComparable(other);
  return entry && error_->Merge(entry->error_.get());
}

bool TransferErrorFileEntry::IsSame(const BaseTransferError* other) const {
  const TransferErrorFileEntry* entry = AsComparable(other);
  return entry && error_->IsSame(entry->error_.get());
}

std::string TransferErrorFileEntry::GetDescription() const {
  return error_->GetDescription();
}

std::string TransferErrorFileEntry::GetFullText() const {
  return error_->GetDescription();
}

std::optional<ErrorFile> TransferErrorFileEntry::GetFile() const {
  if (error_->path().empty()) return std::nullopt;
  // A file gone from the tree keeps the code the error was made with.
  const VavoFileEntry* entry = error_->entry().Resolve();
  return ErrorFile{error_->path(), entry ? error_->FindFile(*entry).value_or(error_->code()) : error_->code()};
}

std::optional<int32_t> TransferErrorFileEntry::FindFileError(const VavoFileEntry& entry) const {
  return error_->FindFile(entry);
}

}  // namespace zuza
