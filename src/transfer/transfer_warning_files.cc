// The file-list kinds of transfer/transfer_warning.h.
#include "transfer/transfer_warning.h"

#include <algorithm>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "entries/vavo_file_entry.h"
#include "files_controller/vavo_files_controller.h"
#include "files/path_vector.h"
#include "platform/clock_cache.h"
#include "transfer/base_transfer.h"

namespace zuza {

TransferWarningFiles::TransferWarningFiles(const BencodedDict& saved) : TransferWarning(saved) {
  const BencodedList* files = saved.GetListConst("files");
  if (!files) return;
  for (size_t i = 0; i < files->Size(); ++i) files_.push_back(files->GetString(i));
}

void TransferWarningFiles::AddFile(std::string_view path) {
  if (HasFile(path)) return;
  files_.emplace_back(path);
  SetLastUpdated(CachedWallClockSeconds.load());
}

void TransferWarningFiles::RemoveFile(std::string_view path) {
  auto found = std::find(files_.begin(), files_.end(), path);
  if (found != files_.end()) files_.erase(found);
}

bool TransferWarningFiles::HasFile(std::string_view path) const {
  return std::find(files_.begin(), files_.end(), path) != files_.end();
}

uint64_t TransferWarningFiles::GetCount() const {
  return files_.size();
}

Revalidation TransferWarningFiles::Revalidate(BaseTransfer*) {
  return files_.empty() ? Revalidation::kGone : Revalidation::kUnchanged;
}

bool TransferWarningFiles::IsPersistent() const {
  return IsIgnored();
}

void TransferWarningFiles::WriteData(BencodedDict& data, BaseTransfer*) const {
  BencodedList* files = data.AddList("files");
  for (const std::string& path : files_) files->AppendText(path.c_str());
}

void TransferWarningFiles::Serialize(VavoSerializer& out) const {
  TransferWarning::Serialize(out);
  out.AppendRaw("5:files").AppendRaw("l");
  for (const std::string& path : files_) out.AppendUtf8(path);
  out.AppendRaw("e");
}

bool TransferWarningFiles::HasValidContent() const {
  return !files_.empty();
}

bool TransferWarningFiles::MergeSameKind(const TransferWarning& other) {
  if (!other.IsValid()) return true;
  const auto& theirs = static_cast<const TransferWarningFiles&>(other);
  size_t before = files_.size();
  for (const std::string& path : theirs.files_) {
    if (!HasFile(path)) files_.push_back(path);
  }
  if (files_.size() != before && other.GetLastUpdated() > GetLastUpdated()) {
    SetLastUpdated(other.GetLastUpdated());
  }
  return true;
}

namespace {

// The folder's files controller; null without a transfer or controller.
VavoFilesController* FilesControllerOf(BaseTransfer* transfer) {
  return transfer ? transfer->GetFilesController().get() : nullptr;
}

using EntryLookup = VavoFileEntry* (VavoFilesController::*)(std::string_view) const;

// The list "files" of a warning's data: `write` adds each listed path whose
// entry `lookup` finds; paths without an entry are left out, and without a
// files controller there is no list at all.
template <typename Write>
void WriteListedEntries(BencodedDict& data, BaseTransfer* transfer, const std::vector<std::string>& paths,
                        EntryLookup lookup, Write write) {
  VavoFilesController* controller = FilesControllerOf(transfer);
  if (!controller) return;
  BencodedList* files = data.AddList("files");
  for (const std::string& path : paths) {
    const VavoFileEntry* entry = (controller->*lookup)(path);
    if (entry) write(*files, path, *entry);
  }
}

}  // namespace

Revalidation TransferWarningConflict::Revalidate(BaseTransfer* transfer) {
  VavoFilesController* controller = FilesControllerOf(transfer);
  if (!controller) return Revalidation::kGone;
  std::vector<std::string>& files = MutableFiles();
  size_t removed = std::erase_if(files, [controller](const std::string& path) {
    const VavoFileEntry* entry = controller->LookupEntry(path);
    return !entry || !entry->HasNameOnDisk() || entry->GetLiveState(true) == EntryState::kDeleted;
  });
  if (files.empty()) return Revalidation::kGone;
  return removed == 0 ? Revalidation::kUnchanged : Revalidation::kChanged;
}

void TransferWarningConflict::WriteData(BencodedDict& data, BaseTransfer* transfer) const {
  // Paths at the top of the folder are listed too: they are conflicts all
  // the same, and the entry gives the synchronised name wherever it lies.
  WriteListedEntries(data, transfer, GetFiles(), &VavoFilesController::LookupEntry,
                     [](BencodedList& files, const std::string& path, const VavoFileEntry& entry) {
                       PathVector synchronised = entry.GetPathVector();
                       if (synchronised.tokens.empty()) return;
                       BencodedDict* file = files.AddDict();
                       file->SetText("path", path);
                       file->SetText("real_name", synchronised.tokens.back());
                     });
}

void TransferWarningFileLocked::WriteData(BencodedDict& data, BaseTransfer* transfer) const {
  WriteListedEntries(data, transfer, GetFiles(), &VavoFilesController::FindEntry,
                     [](BencodedList& files, const std::string&, const VavoFileEntry& entry) {
                       BencodedDict* file = files.AddDict();
                       // Below the folder root, as the listed paths are.
                       file->SetText("path", entry.GetRootRelativeDiskPath());
                       file->SetInt("lock_type", entry.fs_error_type);
                     });
}

}  // namespace zuza
