#include "transfer/transfer_warning_conflict_file_name.h"

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "entries/vavo_file_entry.h"
#include "files_controller/vavo_files_controller.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

// The fs_error_type bit of a path conflict on disk (FsErrorType has no name
// for it yet).
constexpr uint8_t kFsErrorConflictingName = 64;

}  // namespace

void TransferWarningConflictFileName::AddName(const std::string& path, const std::string& name) {
  names_[path] = name;
}

uint64_t TransferWarningConflictFileName::GetCount() const {
  return names_.size();
}

Revalidation TransferWarningConflictFileName::Revalidate(BaseTransfer* transfer) {
  if (!transfer || !transfer->GetFilesController()) return Revalidation::kGone;
  const VavoFilesController& controller = *transfer->GetFilesController();
  const TransferSettings& settings = *transfer->GetSettings();
  size_t removed = std::erase_if(names_, [&](const auto& pair) {
    const VavoFileEntry* entry = controller.LookupEntry(pair.first);
    return !entry || !entry->HasFsErrorType(kFsErrorConflictingName) || !entry->IsAvailableFrom(settings) ||
           entry->GetLiveState(true) == EntryState::kDeleted;
  });
  if (names_.empty()) return Revalidation::kGone;
  return removed == 0 ? Revalidation::kUnchanged : Revalidation::kChanged;
}

bool TransferWarningConflictFileName::IsPersistent() const {
  return false;
}

void TransferWarningConflictFileName::WriteData(BencodedDict& data, BaseTransfer*) const {
  BencodedList* files = data.AddList("files");
  for (const auto& [path, name] : names_) {
    BencodedDict* file = files->AddDict();
    file->SetText("path", path);
    file->SetText("real_name", name);
  }
}

bool TransferWarningConflictFileName::HasValidContent() const {
  return !names_.empty();
}

bool TransferWarningConflictFileName::MergeSameKind(const TransferWarning& other) {
  const auto& theirs = static_cast<const TransferWarningConflictFileName&>(other);
  names_.insert(theirs.names_.begin(), theirs.names_.end());
  return true;
}

}  // namespace zuza
