// The folder state's upkeep of particular warnings and file errors, as the
// folder transfer reports conflicts, file-system problems, peers' clocks,
// files without a source and invalidated files. Every change goes through
// Add, Remove and SetError, so it is logged and announced like any other.
//
// Paths recorded: the file-flag warnings take the entry's path in the folder;
// the conflict, modified-file and conflicting-name warnings its path on disk
// below the folder root, like every path the warnings look up.

#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "core/core_sequence.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_ref.h"
#include "entry_errors/block_file_entry_error.h"
#include "entry_errors/file_entry_error.h"
#include "entry_errors/transfer_error_file_entry.h"
#include "files_controller/vavo_files_controller.h"
#include "peers/vavo_peer.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/invalidated_files_collector.h"
#include "transfer/no_source_collector.h"
#include "transfer/transfer_warning.h"
#include "transfer/transfer_warning_conflict_file_name.h"
#include "transfer/transfer_warning_invalidated_files.h"
#include "transfer/transfer_warning_no_source.h"
#include "transfer/transfer_warning_peer_time_diff.h"
#include "transfer/typed_warning.h"

namespace zuza {

namespace {

// An fs_error_type bit that FsErrorType does not name. Not a warning: the
// entry cannot be downloaded, reported as a file error carrying
// kFileEntryErrorCode.
constexpr uint8_t kFsErrorFileEntry = 128;
// The system error number the producer of kFsErrorFileEntry stands for.
constexpr int32_t kFileEntryErrorCode = 36;

// The transfer job type of a master share-files job, which keeps no
// no-source warnings.
constexpr int32_t kMasterShareJobType = 4;

struct FileFlag {
  WarningType type;
  uint8_t bit;
};

// In the order UpdateFileEntryWarnings updates them.
constexpr FileFlag kFileFlags[] = {
    {WarningType::kFileLocked, kFsErrorLocked},
    {WarningType::kFilePermissions, kFsErrorAccessDenied},
    {WarningType::kWriteACL, kFsErrorAcl},
    {WarningType::kReadACL, kFsErrorAclUnreadable},
    {WarningType::kSetModificationTime, kFsErrorAttributes},
    {WarningType::kInvalidFileName, kFsErrorNameInvalid},
};

// A new empty warning of a file-flag kind; null for another type.
std::shared_ptr<TransferWarningFiles> MakeFileFlagWarning(WarningType type) {
  switch (type) {
    case WarningType::kFileLocked:
      return std::make_shared<TransferWarningFileLocked>();
    case WarningType::kFilePermissions:
      return std::make_shared<TransferWarningFilePermissions>();
    case WarningType::kWriteACL:
      return std::make_shared<TransferWarningWriteACL>();
    case WarningType::kReadACL:
      return std::make_shared<TransferWarningReadACL>();
    case WarningType::kSetModificationTime:
      return std::make_shared<TransferWarningSetModificationTIme>();
    case WarningType::kInvalidFileName:
      return std::make_shared<TransferWarningInvalidFileName>();
    default:
      return nullptr;
  }
}

// Records path in the first not-ignored warning of the type, made when
// missing. An ignored warning before it that lists the path keeps the path
// hidden. True when the path was newly recorded.
template <class Kind>
bool RecordInFirstNotIgnored(FolderState& state, WarningType type, const std::string& path) {
  std::shared_ptr<TransferWarningFiles> target;
  for (const std::shared_ptr<BaseTransferError>& entry : state.GetEntries()) {
    std::shared_ptr<TransferWarningFiles> warning = AsWarningOf<TransferWarningFiles>(entry, type);
    if (!warning) continue;
    if (!warning->IsIgnored()) {
      target = std::move(warning);
      break;
    }
    if (warning->HasFile(path)) return false;
  }
  if (!target) {
    target = std::make_shared<Kind>();
    state.Add(target);
  }
  if (target->HasFile(path)) return false;
  target->AddFile(path);
  return true;
}

// The not-ignored and the ignored warning of a kind the folder keeps at most
// one of each; a second one is a broken invariant, and the later one is used.
template <class Kind>
struct WarningPair {
  std::shared_ptr<Kind> not_ignored;
  std::shared_ptr<Kind> ignored;
};

template <class Kind>
WarningPair<Kind> FindWarningPair(const FolderState::Entries& entries, WarningType type) {
  WarningPair<Kind> pair;
  for (const std::shared_ptr<BaseTransferError>& entry : entries) {
    std::shared_ptr<Kind> warning = AsWarningOf<Kind>(entry, type);
    if (!warning) continue;
    std::shared_ptr<Kind>& slot = warning->IsIgnored() ? pair.ignored : pair.not_ignored;
    LOG_ASSERT(!slot);
    slot = std::move(warning);
  }
  return pair;
}

// After a collector's finish step: the warnings it emptied go.
void RemoveInvalidWarnings(FolderState& state, WarningType type) {
  for (size_t position = 0; position < state.GetEntries().size();) {
    std::shared_ptr<TransferWarning> warning =
        AsWarningOf<TransferWarning>(state.GetEntries()[position], type);
    position = warning && !warning->IsValid() ? state.Remove(position) : position + 1;
  }
}

}  // namespace

void FolderState::ReportConflict(const VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!entry) return;
  RecordInFirstNotIgnored<TransferWarningConflict>(*this, WarningType::kConflict,
                                                   entry->GetRootRelativeDiskPath());
}

bool FolderState::ReportFileModified(const VavoFileEntry& entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  return RecordInFirstNotIgnored<TransferWarningFileModified>(*this, WarningType::kFileModified,
                                                              entry.GetRootRelativeDiskPath());
}

bool FolderState::ReportFileLocked(const VavoFileEntry& entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  return RecordInFirstNotIgnored<TransferWarningFileLocked>(*this, WarningType::kFileLocked,
                                                            entry.GetRootRelativeDiskPath());
}

void FolderState::ReportConflictFileName(const VavoFileEntry* entry, const std::string& name) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!entry || name.empty()) return;
  const std::string path = entry->GetRootRelativeDiskPath();
  for (const std::shared_ptr<BaseTransferError>& existing : entries_) {
    std::shared_ptr<TransferWarningConflictFileName> warning =
        AsWarningOf<TransferWarningConflictFileName>(existing, WarningType::kConflictFileName);
    if (warning) {
      warning->AddName(path, name);
      return;
    }
  }
  auto warning = std::make_shared<TransferWarningConflictFileName>();
  warning->AddName(path, name);
  Add(std::move(warning));
}

void FolderState::UpdatePeerTimeWarning(const VavoPeer& peer) {
  ZUZA_DCHECK_CORE_LOCKED();
  const bool time_differs = peer.GetLastError() == VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF;
  for (size_t position = 0; position < entries_.size(); ++position) {
    std::shared_ptr<TransferWarningPeerTimeDiff> warning =
        AsWarningOf<TransferWarningPeerTimeDiff>(entries_[position], WarningType::kPeerTimeDiff);
    if (!warning || warning->GetPeerID() != peer.GetPeerID()) continue;
    if (!time_differs) Remove(position);
    return;
  }
  if (time_differs) Add(std::make_shared<TransferWarningPeerTimeDiff>(peer.GetPeerID()));
}

void FolderState::UpdateFileEntryWarnings(const VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!entry) return;
  if (owner_ && entry->HasFsErrorType(kFsErrorFileEntry)) {
    auto file_error = std::make_shared<FileEntryError>(kFileEntryErrorCode);
    // The reference only stamps the entry; it is not changed through it.
    const std::shared_ptr<VavoFilesController>& files = owner_->GetFilesController();
    file_error->SetEntry(VavoFileEntryRef(const_cast<VavoFileEntry*>(entry)),
                         files ? files->settings() : nullptr);
    // Through SetError, so that reporting the same entry again does not grow
    // the queue and other entries merge into the one error.
    SetError(std::make_shared<TransferErrorFileEntry>(std::move(file_error)));
    return;
  }
  for (const FileFlag& flag : kFileFlags) UpdateFileFlagWarning(*entry, flag.type, flag.bit);
}

void FolderState::UpdateFileFlagWarning(const VavoFileEntry& entry, WarningType type, uint8_t bit) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::string path = entry.GetPath();
  const bool has_bit = entry.HasFsErrorType(bit);
  std::shared_ptr<TransferWarningFiles> target;
  for (size_t position = 0; position < entries_.size();) {
    std::shared_ptr<TransferWarningFiles> warning =
        AsWarningOf<TransferWarningFiles>(entries_[position], type);
    if (!warning) {
      ++position;
      continue;
    }
    target = warning;
    if (!has_bit && warning->HasFile(path)) {
      warning->RemoveFile(path);
      if (!warning->IsValid()) {
        position = Remove(position);
        continue;
      }
    }
    ++position;
  }
  if (!has_bit) return;
  if (!target) {
    target = MakeFileFlagWarning(type);
    if (!LOG_ASSERT(target)) return;
    Add(target);
  }
  target->AddFile(path);
}

void FolderState::RefreshPieceErrors(const VavoFileEntry& entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const std::shared_ptr<BaseTransferError>& existing : entries_) {
    auto error = std::dynamic_pointer_cast<TransferErrorFileEntry>(existing);
    if (!error || error->GetScope() != ErrorScope::kFileDownload) continue;
    auto* pieces = dynamic_cast<PieceFileEntryError*>(error->GetFileEntryError().get());
    if (!pieces) continue;
    FileEntryErrorKind kind = pieces->kind();
    if (kind == FileEntryErrorKind::kBadPieceHash || kind == FileEntryErrorKind::kWriteToDisk) {
      pieces->DropHavePieces(entry);
    }
  }
}

void FolderState::BeginNoSourceRebuild(bool build) {
  ZUZA_DCHECK_CORE_LOCKED();
  LOG_ASSERT(!no_source_rebuild_);
  if (!build || owner_->GetJobType() == kMasterShareJobType) return;
  WarningPair<TransferWarningNoSource> pair =
      FindWarningPair<TransferWarningNoSource>(entries_, WarningType::kNoSource);
  no_source_rebuild_ =
      std::make_unique<NoSourceCollector>(std::move(pair.ignored), std::move(pair.not_ignored));
}

void FolderState::AddNoSourceEntry(const VavoFileEntry& entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (no_source_rebuild_) no_source_rebuild_->Add(entry);
}

void FolderState::FinishNoSourceRebuild() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!no_source_rebuild_) return;
  // Released before the queue changes: the collector holds the warnings.
  std::unique_ptr<NoSourceCollector> rebuild = std::move(no_source_rebuild_);
  std::shared_ptr<TransferWarningNoSource> fresh = rebuild->Finish();
  rebuild.reset();
  RemoveInvalidWarnings(*this, WarningType::kNoSource);
  if (fresh) Add(std::move(fresh));
}

void FolderState::UpdateInvalidatedFiles(const InvalidationEvent& event) {
  ZUZA_DCHECK_CORE_LOCKED();
  WarningPair<TransferWarningInvalidatedFiles> pair =
      FindWarningPair<TransferWarningInvalidatedFiles>(entries_, WarningType::kInvalidatedFiles);
  std::shared_ptr<TransferWarningInvalidatedFiles> fresh;
  {
    InvalidatedFilesCollector collector(std::move(pair.ignored), std::move(pair.not_ignored));
    collector.Apply(event);
    fresh = collector.Finish();
  }
  RemoveInvalidWarnings(*this, WarningType::kInvalidatedFiles);
  if (fresh) Add(std::move(fresh));
}

}  // namespace zuza
