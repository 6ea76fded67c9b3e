#include "file_strategies/read_only_strategy.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/core_lock.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "files/path_vector.h"
#include "files/vavo_file_info.h"
#include "files/vavo_handle.h"
#include "file_jobs/file_location.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/indexed_local_item.h"
#include "file_jobs/remove_entry_torrent.h"
#include "file_jobs/remove_unknown_path_job.h"
#include "file_jobs/scan_options.h"
#include "file_jobs/files_controller_access.h"
#include "identity/folder_key.h"
#include "identity/vavo_secret.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

bool IsLiveCreated(const VavoFileEntry& entry) {
  return entry.GetLiveState(true) == EntryState::kCreated;
}

// What the removal job opens at the path; a path that holds nothing
// readable any more is opened as a file, whose removal then fails quietly.
VavoHandleKind HandleKindOf(FileEntryType type) {
  switch (type) {
    case FileEntryType::kDirectory:
      return VavoHandleKind::kFolder;
    case FileEntryType::kSymlink:
      return VavoHandleKind::kSymlink;
    case FileEntryType::kEmptyFile:
      return VavoHandleKind::kEmptyFile;
    case FileEntryType::kFile:
    case FileEntryType::kNone:
      break;
  }
  return VavoHandleKind::kFile;
}

}  // namespace

ReadOnlyStrategy::ReadOnlyStrategy(FilesControllerAccess& controller) : FilesControllerStrategy(controller) {
  // Such a key cannot keep local versions: what it stores must stay the
  // folder's.
  if (HasEncryptionSecret()) controller.SetOverwriteChanges(true);
  controller.SetFcType(controller.IsVirtual() ? 3 : 1);
}

bool ReadOnlyStrategy::HasEncryptionSecret() const {
  if (!folder_key_ || folder_key_->IsManaged()) return false;
  const std::shared_ptr<VavoSecret> secret = folder_key_->GetSecret();
  return secret && secret->GetType() == SecretType::kEncryption;
}

bool ReadOnlyStrategy::IsOverwriteForced() const {
  return controller_->settings()->Get<bool>(kOverwriteChanges) && !folder_key_->IsReadWrite();
}

bool ReadOnlyStrategy::ShouldOverwrite(const VavoFileEntry& entry) const {
  if (IsOverwriteForced()) return true;
  if (controller_->IsSelectiveVavo()) return entry.IsSelectedForDownload();
  return false;
}

void ReadOnlyStrategy::ClearInvalidatedMark(VavoFileEntry* entry) {
  if (entry->HasFlag(VavoFileEntry::kInvalidated)) entry->Invalidate(false);
}

void ReadOnlyStrategy::SetInvalidated(VavoFileEntry* entry, bool on) {
  LogLine("FC[%O] (R/O): Set invalidate to %d for entry %O", LogKey(), on ? 1 : 0, entry->GetPathFmt().get());
  const bool was_on = entry->HasFlag(VavoFileEntry::kInvalidated);
  entry->Invalidate(on);
  if (entry->IsSelectedForDownload()) {
    // An entry counts once however often it is invalidated again, and a
    // mark cleared twice takes one off once.
    if (was_on != on) controller_->SetInvalidatedFiles(controller_->GetInvalidatedFiles() + (on ? 1 : -1));
    FilesControllerListener* listener = controller_->GetListener();
    listener->OnEntryInvalidated(entry);
    listener->OnInvalidatedFileCountChanged(controller_->GetInvalidatedFiles());
  }
  controller_->MarkChangedAndSave();
}

void ReadOnlyStrategy::RecreateEntry(const VavoFileInfo& info, VavoFileEntry* entry) {
  controller_->NotifyEntryUpdated(entry);
  entry->SetFlag(VavoFileEntry::kForceUpdate, false);
  const bool has_path = !info.GetPath().empty();
  if (has_path && info.Exists() && info.GetError() != 0) {
    LogLine(
        "FC[%O] (R/O): unable to obtain file info for entry \"%s\", error: %d. Won't recreate entry right now "
        "(R/O)",
        LogKey(), info.GetPath().c_str(), info.GetError());
    return;
  }
  if (has_path) {
    entry->SetPVInfo(VavoFileEntry::PVInfo::FromFileInfo(info, controller_->GetPosixAclMode()));
  } else if (entry->type != EntryType::kStream) {
    LogLine("FC[%O] (R/O): set fs error for entry %O, type %d, will be recreated (R/O)", LogKey(),
            entry->GetPathFmt().get(), static_cast<int>(entry->type));
    entry->SetFlag(VavoFileEntry::kChanged, true);
    entry->SetFlag(VavoFileEntry::kPendingDiskOperation, true);
  }
  LogLine("FC[%O] (R/O): will recreate entry %O, type %d", LogKey(), entry->GetPathFmt().get(),
          static_cast<int>(entry->type));
  if (IsOverwriteForced() || !controller_->IsSelectiveVavo()) {
    ClearInvalidatedMark(entry);
    // The job brings the item on disk in line with the entry.
    controller_->QueueFileEntryJob(entry);
  } else {
    entry->SetSelectedForDownload(false);
  }
  controller_->MarkChangedAndSave();
}

bool ReadOnlyStrategy::MatchesEntry(const VavoFileEntry& local, const VavoFileEntry& entry) {
  if (local.type != entry.type || local.GetLiveState(true) != entry.GetLiveState(true)) return false;
  if (local.IsFileOrStream() && local.size != 0 && local.size == entry.size)
    return entry.file_hash.IsEmpty() || local.file_hash == entry.file_hash;
  if (local.type == EntryType::kSymlink) return local.GetLinkContent() == entry.GetLinkContent();
  // A file of another size differs, except an emptied one: that holds
  // nothing of this device's to keep, and the folder's version goes back.
  return local.type == EntryType::kFolder || (local.IsFileOrStream() && local.size == 0);
}

VavoFileEntry* ReadOnlyStrategy::ApplyLocalEntry(IndexedLocalItem& item) {
  const VavoFileEntry& local = item.local_entry;
  VavoNode* node = FindKnownNode(item);
  if (!node) return nullptr;
  VavoFileEntry* entry = node->GetData();
  if (entry->type == EntryType::kFolder && local.type != EntryType::kFolder) {
    // The children stay in the tree, invalidated where they held data.
    for (uint32_t i = 0; i < node->GetChildren().GetCount(); ++i) {
      if (VavoFileEntry* child = node->GetChildren()[i]->GetData()) RemoveEntry(child, true);
    }
  }
  if (!ShouldOverwrite(*entry) && !MatchesEntry(local, *entry)) {
    LogLine("FC[%O] (R/O): Local file %O updated, will invalidate, %O != %O", LogKey(), local.GetPathFmt().get(),
            local.GetPathFmt().get(), entry->GetAllFmt().get());
    SetInvalidated(entry, true);
    return nullptr;
  }
  entry->SetPVInfo(VavoFileEntry::PVInfo::Build(local, *folder_key_, true));
  RecreateEntry(VavoFileInfo(), entry);
  return nullptr;
}

VavoNode* ReadOnlyStrategy::FindKnownNode(const IndexedLocalItem& item) {
  VavoNode* node = FilesControllerAccess::FindNode(controller_->GetTree(), item.path_vector);
  if (node && node->GetData()) return node;
  AddLocalOnlyItem(item);
  return nullptr;
}

void ReadOnlyStrategy::AddLocalOnlyItem(const IndexedLocalItem& item) {
  VavoFileEntryTree* local_tree = controller_->GetLocalFilesTree();
  if (!local_tree) return;
  const VavoFileEntry& local = item.local_entry;
  VavoNode* node = FilesControllerAccess::FindNode(*local_tree, item.path_vector);
  VavoFileEntry* kept = node ? node->GetData() : nullptr;
  if (kept) {
    const VavoFileEntry::PVInfo before = VavoFileEntry::PVInfo::Build(*kept, *folder_key_, true);
    const VavoFileEntry::PVInfo now = VavoFileEntry::PVInfo::Build(local, *folder_key_, true);
    const PVTolerances tolerances = controller_->GetDiskTolerances();
    if (!before.Equals(now, tolerances.seconds, tolerances.mtime_mode, tolerances.ctime_mode)) {
      LogLine("FC[%O] (R/O): entry %O was found in local tree, but was changed (R/O)", LogKey(),
              local.GetPathFmt().get());
      kept->Assign(local);
    }
  } else {
    LogLine("FC[%O] (R/O): entry %O was not found in local/common tree (R/O)", LogKey(), local.GetPathFmt().get());
    kept = local_tree->AddEntry(local);
    if (!kept) {
      // The folders above it are the folder's own: the local tree takes
      // copies of their entries. Only items whose parent either tree knows
      // are indexed, so every prefix is found in one of them.
      const PathVector& path = item.path_vector;
      for (size_t depth = 1; depth < path.tokens.size(); ++depth) {
        const PathVector prefix = PathVector::FromTokens(
            std::vector<std::string>(path.tokens.begin(), path.tokens.begin() + depth), path.separator);
        VavoNode* held = FilesControllerAccess::FindNode(*local_tree, prefix);
        if (held && held->GetData()) continue;
        const VavoFileEntry* folder_entry = controller_->GetNodeEntry(prefix);
        if (!folder_entry) break;
        local_tree->AddEntry(VavoFileEntry(*folder_entry));
      }
      kept = local_tree->AddEntry(local);
    }
    if (!kept) {
      LogLine("FC[%O] (R/O): unable to keep entry %O in local tree (R/O)", LogKey(), local.GetPathFmt().get());
      return;
    }
  }
  if (kept->type == EntryType::kFolder) controller_->ScanFolder(kept, item.path, false, ScanOptions{}, local_tree);
  kept->SetTime(GetWallClockSeconds());
}

bool ReadOnlyStrategy::ShouldProcessLocalChange(const VavoFileInfo& info, VavoFileEntry* entry) {
  if (RemoveUnknownItem(entry, info)) return false;
  if (!entry) return true;
  return controller_->IsEntryChangedOnDisk(entry, info);
}

bool ReadOnlyStrategy::RemoveUnknownItem(const VavoFileEntry* entry, const VavoFileInfo& info) {
  if (!controller_->settings()->Get<bool>(kVavoRoDeleteUnknownFiles) || !controller_->IsContinuousFileTransfer())
    return false;
  if (entry && IsLiveCreated(*entry)) return false;
  LogLine("FC[%O] (R/O): Will remove unknown entry \"%s\" (R/O) due to vavo_ro_delete_unknown_files flag", LogKey(),
          info.GetPath().c_str());
  controller_->QueueJobNormal(FilesControllerAccess::EntryJobPtr(
      new RemoveUnknownPathJob(info.GetPath(), HandleKindOf(info.GetEntryType()))));
  return true;
}

void ReadOnlyStrategy::OnFileRemoved(const VavoFileInfo& info, VavoFileEntry* entry) {
  if (!entry) return;
  if (IsLiveCreated(*entry)) {
    if (ShouldOverwrite(*entry)) {
      RestoreSubtree(entry);
    } else {
      RemoveEntry(entry, true);
    }
    return;
  }
  LogLine("FC[%O] (R/O): reset invalidated flag for file \"%s\"", LogKey(), info.GetPath().c_str());
  const std::vector<VavoFileEntry*> subtree = Subtree(entry);
  for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) {
    if ((*it)->HasFlag(VavoFileEntry::kInvalidated)) SetInvalidated(*it, false);
  }
}

void ReadOnlyStrategy::RestoreSubtree(VavoFileEntry* entry) {
  const bool recreate = IsOverwriteForced() || !controller_->IsSelectiveVavo();
  for (VavoFileEntry* item : Subtree(entry)) {
    controller_->ForgetFileId(item);
    if (!recreate) {
      item->SetSelectedForDownload(false);
    } else if (IsLiveCreated(*item)) {
      item->SetPVInfo(VavoFileEntry::PVInfo());
      RecreateEntry(VavoFileInfo(), item);
    } else {
      ClearInvalidatedMark(item);
    }
    controller_->MarkChangedAndSave();
  }
}

void ReadOnlyStrategy::OnFileRenamed(const VavoFileInfo& /*source*/, const VavoFileInfo& /*destination*/,
                                     VavoFileEntry* /*source_entry*/, VavoFileEntry* /*destination_entry*/,
                                     const ScanOptions& /*context*/) {}

void ReadOnlyStrategy::OnStreamNotFound(VavoFileEntry* stream) {
  OnFileRemoved(VavoFileInfo(), stream);
}

void ReadOnlyStrategy::RemoveEntry(VavoFileEntry* entry, bool propagate) {
  if (propagate) {
    ForEachRemovedChildFirst(entry, [this](VavoFileEntry* item) {
      controller_->ForgetFileId(item);
      if (!IsLiveCreated(*item) || !item->HasContent()) return;
      if (item->type == EntryType::kFile) SetInvalidated(item, true);
      RemoveEntryTorrentAndRepair(*controller_, item, "ReadOnlyStrategy::RemoveEntry");
    });
  }
  FilesControllerStrategy::RemoveEntry(entry, false);
}

std::vector<VavoFileEntry*>& ReadOnlyStrategy::CollectInvalidatedEntries(std::vector<VavoFileEntry*>& entries,
                                                                         uint32_t count) {
  const VavoFileEntryTree& tree = controller_->GetTree();
  uint32_t seen = 0;
  for (auto it = tree.Begin(); it != tree.End() && seen < count; it.Next(), ++seen) {
    VavoFileEntry* entry = it.Get()->GetData();
    if (entry && entry->HasFlag(VavoFileEntry::kInvalidated)) entries.push_back(entry);
  }
  return entries;
}

bool ReadOnlyStrategy::RestoreIfInvalidated(VavoFileEntry* entry) {
  if (!entry->HasFlag(VavoFileEntry::kInvalidated)) return false;
  entry->Invalidate(false);
  controller_->NotifyEntryUpdated(entry);
  controller_->GetListener()->OnInvalidatedEntryCleared(entry);
  RecreateEntry(controller_->GetFileInfo(entry->GetDiskPath(), 0), entry);
  return true;
}

uint32_t ReadOnlyStrategy::RecreateInvalidatedEntries(VavoNode* node) {
  if (!node) node = controller_->GetTree().GetRoot();
  const auto is_file_with_data = [](const VavoFileEntry& entry) {
    return entry.type == EntryType::kFile && entry.size > 0;
  };
  uint32_t restored = 0;
  // The folders above the node are put back first: what is restored below
  // needs them on disk.
  std::vector<VavoFileEntry*> ancestors;
  for (VavoNode* up = node->GetParent(); up; up = up->GetParent()) {
    if (VavoFileEntry* entry = up->GetData()) ancestors.push_back(entry);
  }
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    if (is_file_with_data(**it)) {
      if (RestoreIfInvalidated(*it)) ++restored;
    } else {
      controller_->QueueFileEntryJob(*it);
    }
  }
  for (VavoNode::_d_iterator it(node); !it.AtEnd(); ++it) {
    VavoFileEntry* entry = it.Get()->GetData();
    if (!entry) continue;
    if (RestoreIfInvalidated(entry)) {
      ++restored;
    } else if (!is_file_with_data(*entry) && entry->IsWantedForDownload()) {
      controller_->QueueFileEntryJob(entry);
    }
  }
  if (restored > 0) {
    FilesControllerListener* listener = controller_->GetListener();
    if (controller_->GetInvalidatedFiles() != 0) {
      const int64_t left = static_cast<int64_t>(controller_->GetInvalidatedFiles()) - restored;
      controller_->SetInvalidatedFiles(left < 0 ? 0 : static_cast<int32_t>(left));
      listener->OnInvalidatedFileCountChanged(controller_->GetInvalidatedFiles());
    }
    controller_->RequestRescan();
    listener->OnFileWantsDownload(nullptr);
  }
  return restored;
}

void ReadOnlyStrategy::SetOverwriteMode(bool on) {
  CoreLock lock;
  if (HasEncryptionSecret()) return;
  LogLine("FC[%O] (R/O): change overwrite mode to %d", LogKey(), on ? 1 : 0);
  if (!on) return;
  LogLine("FC[%O] (R/O): recreating entries (%d) in overwrite mode for sync folder \"%s\"", LogKey(),
          controller_->GetInvalidatedFiles(), controller_->GetRootPath().c_str());
  RecreateInvalidatedEntries(nullptr);
}

bool ReadOnlyStrategy::SelectForDownload(VavoFileEntry* entry) {
  if (!entry) return false;
  const std::vector<VavoFileEntry*> subtree = Subtree(entry);
  for (auto it = subtree.rbegin(); it != subtree.rend(); ++it) {
    VavoFileEntry* item = *it;
    if (!IsLiveCreated(*item) || item->IsSelectedForDownload()) continue;
    const VavoFileInfo info = controller_->GetFileInfo(item->GetDiskPath(), 0);
    if (info.Exists()) {
      item->SetPVInfo(VavoFileEntry::PVInfo::FromFileInfo(info, controller_->GetPosixAclMode()));
      controller_->NotifyEntryUpdated(item);
    }
    ClearInvalidatedMark(item);
    LogLine("FC[%O] (R/O): entry %O is now selected for download", LogKey(), item->GetPathFmt().get());
    controller_->MarkChangedAndSave();
  }
  return FilesControllerStrategy::SelectForDownload(entry);
}

void ReadOnlyStrategy::RemoveVavoFile(VavoFileEntry* /*entry*/, bool /*from_all*/) {}

bool ReadOnlyStrategy::CanHandleRename(const VavoFileInfo& /*source*/, const VavoFileInfo& /*destination*/,
                                       VavoFileEntry* /*source_entry*/, VavoFileEntry* /*destination_entry*/) {
  return false;
}

bool ReadOnlyStrategy::CanChangeOverwriteMode() const {
  return !HasEncryptionSecret();
}

VavoFileEntry* ReadOnlyStrategy::FindLocalParent(const FileLocation& location) const {
  const VavoFileEntryTree* local_tree = controller_->GetLocalFilesTree();
  if (!local_tree || location.pathVector.tokens.size() < 2) return nullptr;
  VavoNode* node = FilesControllerAccess::FindNode(*local_tree, location.pathVector.GetParent());
  return node ? node->GetData() : nullptr;
}

bool ReadOnlyStrategy::IsParentKnown(const FileLocation& location) {
  return FilesControllerStrategy::IsParentKnown(location) || FindLocalParent(location) != nullptr;
}

VavoFileEntry* ReadOnlyStrategy::FindParentEntry(const FileLocation& location) {
  if (VavoFileEntry* parent = FilesControllerStrategy::FindParentEntry(location)) return parent;
  return FindLocalParent(location);
}

}  // namespace zuza
