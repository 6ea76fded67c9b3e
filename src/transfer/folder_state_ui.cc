// The folder state's operations for the user interfaces: the listings of
// errors and warnings with their ids (positions in the queue), a warning's
// details, ignoring warnings, and the file trees of the no-source and
// invalidated-files warnings. An id that is out of range or names an entry of
// the wrong kind changes nothing.

#include <memory>
#include <utility>
#include <vector>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_sequence.h"
#include "core/scheduled_task.h"
#include "files_controller/vavo_files_controller.h"
#include "entry_errors/files_tree.h"
#include "files/path_vector.h"
#include "identity/folder_key.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_warning.h"
#include "transfer/transfer_warning_invalidated_files.h"
#include "transfer/transfer_warning_no_source.h"
#include "transfer/typed_warning.h"

namespace zuza {

namespace {

// The "error" of a tree query whose id names no warning of the kind.
constexpr int32_t kNoWarningError = static_cast<int32_t>(VAVO_ERROR::SE_NO_WARNING);

// The kinds whose ignored warnings are joined into one, in this order.
constexpr WarningType kConsolidatedTypes[] = {
    WarningType::kConflict, WarningType::kFileLocked,       WarningType::kFileModified,
    WarningType::kWriteACL, WarningType::kReadACL,          WarningType::kSetModificationTime,
    WarningType::kNoSource, WarningType::kInvalidatedFiles,
};

// The warning at id when it is of the type and class; else empty.
template <class Kind>
std::shared_ptr<Kind> WarningAt(const FolderState::Entries& entries, size_t id, WarningType type) {
  return id < entries.size() ? AsWarningOf<Kind>(entries[id], type) : nullptr;
}

// The tree query of the user interfaces on the warning of that kind at id;
// without one, "error" kNoWarningError.
template <class Kind>
bool GetWarningTree(const FolderState::Entries& entries, size_t id, WarningType type, BencodedDict& reply,
                    bool recursive, std::string_view path, uint32_t start, uint32_t count) {
  const std::shared_ptr<Kind> warning = WarningAt<Kind>(entries, id, type);
  if (!warning) {
    reply.SetInt("error", kNoWarningError);
    return false;
  }
  return warning->GetTree(reply, recursive, path, start, count);
}

std::shared_ptr<TransferWarning> AnyWarningAt(const FolderState::Entries& entries, size_t id) {
  return id < entries.size() ? AsWarning(*entries[id]) : nullptr;
}

}  // namespace

void FolderState::ListErrors(BencodedList& list) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!LOG_ASSERT(owner_)) return;
  for (size_t id = 0; id < entries_.size(); ++id) {
    const BaseTransferError& entry = *entries_[id];
    if (entry.GetType() != BaseError::ErrorType::kError) continue;
    BencodedDict* dict = list.AddDict();
    dict->SetInt64("id", static_cast<int64_t>(id));
    entry.ToDict(*dict, owner_, true);
  }
}

void FolderState::ListWarnings(BencodedList& list, bool include_ignored, bool with_data) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!LOG_ASSERT(owner_)) return;
  for (size_t id = 0; id < entries_.size();) {
    std::shared_ptr<TransferWarning> warning = AsWarning(*entries_[id]);
    if (!warning) {
      ++id;
      continue;
    }
    if (warning->Revalidate(owner_) == Revalidation::kGone || !warning->IsValid()) {
      id = Remove(id);
      continue;
    }
    if ((include_ignored || !warning->IsIgnored()) && warning->GetWarningType() != WarningType::kNoSource) {
      BencodedDict* dict = list.AddDict();
      dict->SetInt64("id", static_cast<int64_t>(id));
      warning->ToDict(*dict, owner_, with_data);
    }
    ++id;
  }
}

void FolderState::GetWarningDetails(BencodedDict& dict, size_t id, bool with_data) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!LOG_ASSERT(owner_)) return;
  if (std::shared_ptr<TransferWarning> warning = AnyWarningAt(entries_, id)) {
    warning->ToDict(dict, owner_, with_data);
  }
}

void FolderState::IgnoreWarning(size_t id) {
  ZUZA_DCHECK_CORE_LOCKED();
  std::shared_ptr<TransferWarning> warning = AnyWarningAt(entries_, id);
  if (!warning) return;
  warning->SetIgnored(true);
  ConsolidateAllIgnored();
}

void FolderState::ConsolidateIgnored(WarningType type) {
  ZUZA_DCHECK_CORE_LOCKED();
  std::shared_ptr<TransferWarning> keeper;
  std::vector<std::shared_ptr<TransferWarning>> absorbed;
  for (size_t position = 0; position < entries_.size();) {
    std::shared_ptr<TransferWarning> warning = AsWarningOf<TransferWarning>(entries_[position], type);
    if (!warning || !warning->IsIgnored()) {
      ++position;
    } else if (!keeper) {
      keeper = std::move(warning);
      ++position;
    } else {
      absorbed.push_back(std::move(warning));
      position = Remove(position);
    }
  }
  for (const std::shared_ptr<TransferWarning>& warning : absorbed) keeper->Merge(warning.get());
}

void FolderState::ConsolidateAllIgnored() {
  ZUZA_DCHECK_CORE_LOCKED();
  for (WarningType type : kConsolidatedTypes) ConsolidateIgnored(type);
}

bool FolderState::RequestNoSourceTree(size_t id) {
  ZUZA_DCHECK_CORE_LOCKED();
  std::shared_ptr<TransferWarningNoSource> warning =
      WarningAt<TransferWarningNoSource>(entries_, id, WarningType::kNoSource);
  if (!warning) return false;
  warning->SetPendingBuildTree(true);
  owner_->GetUpdatePeersStatTask().Schedule("folderstate");
  return true;
}

bool FolderState::GetNoSourceTree(BencodedDict& reply, size_t id, bool recursive, std::string_view path,
                                  uint32_t start, uint32_t count) {
  ZUZA_DCHECK_CORE_LOCKED();
  return GetWarningTree<TransferWarningNoSource>(entries_, id, WarningType::kNoSource, reply, recursive, path,
                                                 start, count);
}

bool FolderState::GetInvalidatedFilesTree(BencodedDict& reply, size_t id, bool recursive,
                                          std::string_view path, uint32_t start, uint32_t count) {
  ZUZA_DCHECK_CORE_LOCKED();
  return GetWarningTree<TransferWarningInvalidatedFiles>(entries_, id, WarningType::kInvalidatedFiles, reply,
                                                         recursive, path, start, count);
}

bool FolderState::IgnoreInvalidatedFiles(size_t id, std::string_view path) {
  ZUZA_DCHECK_CORE_LOCKED();
  // Only a folder that may not change its files keeps invalidated files.
  const std::shared_ptr<FolderKey>& key = owner_->GetKey();
  if (key && key->CanWrite()) return false;
  std::shared_ptr<TransferWarningInvalidatedFiles> addressed =
      WarningAt<TransferWarningInvalidatedFiles>(entries_, id, WarningType::kInvalidatedFiles);
  if (!addressed) return false;

  const std::shared_ptr<VavoFilesController>& controller = owner_->GetFilesController();
  const PathVector components(path, controller ? controller->separator() : '/');
  std::shared_ptr<FilesTree> detached = addressed->RemovePath(components.tokens);
  if (!detached) return false;

  // The addressed warning goes once emptied, even when it is the ignored one:
  // the detached paths then start a new ignored warning instead of vanishing
  // with it.
  std::shared_ptr<TransferWarningInvalidatedFiles> ignored;
  bool removal_pending = !addressed->IsValid();
  for (size_t position = 0; position < entries_.size() && (!ignored || removal_pending);) {
    std::shared_ptr<TransferWarningInvalidatedFiles> warning =
        AsWarningOf<TransferWarningInvalidatedFiles>(entries_[position], WarningType::kInvalidatedFiles);
    if (warning && warning == addressed && removal_pending) {
      removal_pending = false;
      position = Remove(position);
      continue;
    }
    if (warning && warning->IsIgnored()) {
      LOG_ASSERT(!ignored);
      ignored = std::move(warning);
    }
    ++position;
  }

  if (ignored) {
    ignored->MergeTree(*detached);
  } else {
    auto warning = std::make_shared<TransferWarningInvalidatedFiles>(std::move(detached));
    warning->SetIgnored(true);
    Add(std::move(warning));
  }
  return true;
}

}  // namespace zuza
