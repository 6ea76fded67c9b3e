// An entry against what is on disk: whether its file changed, whether a
// missing path may be believed, whether the file carries the entry's path,
// the local facts carried from one version of an item to another, and the
// file identities that recognise a file after a rename.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/log.h"
#include "core/core_lock.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_controller_listener.h"
#include "files/vavo_file_info.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "identity/folder_key.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

bool VavoFilesController::IsEntryChangedOnDisk(const VavoFileEntry* entry, const VavoFileInfo& info) const {
  if (!info.Exists() && !IsEntryListable(entry)) return false;
  return entry->IsUpdatedOnDisk(info, *folder_key_, GetDiskTolerances(), GetPosixAclMode());
}

bool VavoFilesController::IsEntryListable(const VavoFileEntry* entry) const {
  if (!IsFlatFileSystem()) return true;
  // Jobs ask from their threads while the core thread changes the tree and
  // its entries; the lock is recursive for callers on the core thread.
  CoreLock lock;
  const VavoFileEntry::PVInfo& previous = entry->GetPVInfo();
  const bool has_previous = previous.type != EntryType::kUnknown;
  if (!has_previous && !entry->IsPresentLocally(true) && !entry->IsPlaceholder(false)) return false;
  const EntryType kind = has_previous ? previous.type : entry->type;
  if (kind != EntryType::kFolder) return true;
  if (!entry->node) return true;
  for (VavoNode::_d_iterator it(entry->node); !it.AtEnd(); ++it) {
    const VavoFileEntry* below = it.Get()->GetData();
    if (below && (below->type == EntryType::kFile || below->type == EntryType::kEmpty) &&
        below->IsPresentLocally(true))
      return true;
  }
  return false;
}

void VavoFilesController::AssignFileID(VavoFileEntry* entry, const VavoFileInfo::FileID& id) {
  if (!id.IsSet()) return;
  // A stream shares its file's identity; a caller passing one is wrong.
  if (!LOG_ASSERT(entry->type != EntryType::kStream)) return;
  LogLine("FC[%O]: assign file_id %O to entry with path %O", GetLogKey(), Printable(id.Fmt()),
          entry->GetPathFmt().get());
  if (entry->file_id.Differs(id)) {
    entry->SetFileId(id);
    entry->SetFlag(VavoFileEntry::kChanged, true);
  }
  file_id_index_[id] = entry;
}

bool VavoFilesController::CheckFileIdIndex() const {
  for (const auto& [id, entry] : file_id_index_) {
    if (entry->file_id.Differs(id)) {
      LogLine(
          "FC[%O]: Sanity assertion: entry %O has an outdated file_id reference %O in map, actual value is "
          "%O",
          GetLogKey(), entry->GetPathFmt().get(), Printable(id.Fmt()), Printable(entry->file_id.Fmt()));
      return LOG_ASSERT(false);
    }
  }
  // Without identities on the storage no entry can carry one.
  const bool identities = fs_bridge_ && fs_bridge_->SupportsFileIds();
  for (auto it = entry_tree_->Begin(); it != entry_tree_->End(); it.Next()) {
    const VavoFileEntry* entry = it.Get()->GetData();
    // A stream carries its file's identity, which the index gives the file.
    if (!entry || entry->type == EntryType::kStream) continue;
    const bool on_disk = entry->IsPresentLocally(true) || entry->IsPlaceholder(false);
    if (!entry->file_id.IsSet()) {
      if (!on_disk || !identities) continue;
      LogLine(
          "FC[%O]: Sanity assertion: entry %O exists locally or is a placeholder but has an invalid file_id",
          GetLogKey(), entry->GetPathFmt().get());
      return LOG_ASSERT(false);
    }
    if (auto found = file_id_index_.find(entry->file_id);
        found != file_id_index_.end() && found->second != entry) {
      LogLine(
          "FC[%O]: Sanity assertion: entry %O has file_id %O in map, but map points to entry %O with file_id "
          "%O",
          GetLogKey(), entry->GetPathFmt().get(), Printable(entry->file_id.Fmt()),
          found->second->GetPathFmt().get(), Printable(found->second->file_id.Fmt()));
      return LOG_ASSERT(false);
    }
    if (!on_disk) {
      LogLine(
          "FC[%O]: Sanity assertion: entry %O does not exists locally neither is a placeholder but has "
          "file_id = %O",
          GetLogKey(), entry->GetPathFmt().get(), Printable(entry->file_id.Fmt()));
      return LOG_ASSERT(false);
    }
  }
  return true;
}

bool VavoFilesController::CheckFileAgainstEntry(VavoFileEntry* entry, const VavoFileInfo& info) {
  // The local file system's bridge never finds a file and an entry
  // incomparable; that question is the cloud storages'.
  if (!entry) return false;
  const std::string& final_path = info.GetFinalPath();
  if (!info.HasPath() || final_path.empty()) return false;
  // A case-insensitive disk finds "Report.txt" when asked for "report.txt":
  // the user sees the spelling on disk, and only a fix may rename it.
  if (!settings()->Get<bool>(kFixConflictingPaths) && entry->IsCreated(true) &&
      !std::string_view(final_path).ends_with(entry->GetPath())) {
    SetEntryErrorFlags(entry, kFsErrorPathConflict);
    listener_->OnEntryPathConflict(entry, final_path);
    return true;
  }
  ClearEntryErrorFlags(entry, kFsErrorPathConflict);
  return false;
}

VavoFileInfo VavoFilesController::GetFileInfo(const std::string& path, uint32_t flags) const {
  uint32_t query = (flags & ~kPathFixFileId) | GetPathFixFlags(flags);
  const bool final_path = fs_bridge_ && fs_bridge_->SupportsFinalPathByHandle() &&
                          settings()->Get<bool>(kFsApiGetfinalpathnamebyhandleAvailable);
  if (final_path) query |= kFileInfoFinalPath;
  VavoFileInfo info = GetVavoFileInfo(path, query);
  if (!(query & kFileInfoFinalPath)) info.SetFinalPath(path);
  return info;
}

void VavoFilesController::ApplyEntryMetadata(const VavoFileEntry& from, VavoFileEntry* to) {
  // A tree entry's bits and identity go through their writers, which keep
  // the count of locked entries and the identity index right.
  const bool in_tree = to->node != nullptr;
  if (in_tree) {
    ClearEntryErrorFlags(to, static_cast<uint8_t>(~from.fs_error_type));
    SetEntryErrorFlags(to, from.fs_error_type);
  } else {
    to->SetFsErrorType(from.fs_error_type);
  }

  if (from.IsPresentLocally(true)) {
    to->SetPVInfo(VavoFileEntry::PVInfo::Build(from, *folder_key_, true));
  } else if (from.IsCreated(true) && from.GetPVInfo().type != EntryType::kUnknown) {
    to->SetPVInfo(from.GetPVInfo());
  } else {
    to->ResetPVInfo();
  }

  // An absolute location is a name on disk too.
  to->SetNameOnDisk(from.GetNameOnDisk());

  // A stream's identity is its file's.
  if (to->type != EntryType::kStream) {
    if (!in_tree) {
      to->SetFileId(from.file_id);
    } else if (to->file_id.Differs(from.file_id)) {
      ForgetFileId(to);
      AssignFileID(to, from.file_id);
    }
  }

  to->SetFlag(VavoFileEntry::kInvalidated, from.HasFlag(VavoFileEntry::kInvalidated));
  // Whatever the copy waited for from peers, the new version brings.
  to->SetFlag(VavoFileEntry::kWaitingFullIndexFromRemote, false);
  to->SetFlag(VavoFileEntry::kChanged, true);
}

}  // namespace zuza
