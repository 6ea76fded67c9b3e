#include "file_strategies/read_write_strategy.h"

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytevector.h"
#include "base/log.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_node.h"
#include "files/vavo_file_info.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/indexed_local_item.h"
#include "file_jobs/remove_entry_torrent.h"
#include "file_jobs/remove_path_job.h"
#include "file_jobs/files_controller_access.h"
#include "identity/folder_key.h"

namespace zuza {

namespace {

bool HasPVRecord(const VavoFileEntry& entry) {
  return entry.GetPVInfo().type != EntryType::kUnknown;
}

}  // namespace

ReadWriteStrategy::ReadWriteStrategy(FilesControllerAccess& controller) : FilesControllerStrategy(controller) {
  controller.SetFcType(controller.IsVirtual() ? 2 : controller.IsMobileBackup() ? 4 : 0);
}

bool ReadWriteStrategy::ShouldProcessLocalChange(const VavoFileInfo& info, VavoFileEntry* entry) {
  if (!entry || entry->GetLiveState(true) != EntryState::kCreated) return true;
  if (static_cast<uint8_t>(info.GetEntryType()) != static_cast<uint8_t>(entry->type)) return true;
  // A file whose pieces are not all held and whose local copy was never
  // recorded expects nothing on disk; its version's size and time stand in.
  const bool unrecorded_incomplete =
      entry->HasContent() && entry->have_pieces != entry->total_pieces && !HasPVRecord(*entry);
  const bool changed = unrecorded_incomplete ? DiffersFromVersion(*entry, info)
                                             : controller_->IsEntryChangedOnDisk(entry, info);
  if (changed || entry->HasFlag(VavoFileEntry::kForceUpdate)) return true;
  if (unrecorded_incomplete) RestorePieces(entry);
  return false;
}

bool ReadWriteStrategy::DiffersFromVersion(const VavoFileEntry& entry, const VavoFileInfo& info) const {
  const VavoFileEntry::PVInfo version = VavoFileEntry::PVInfo::Build(entry, *folder_key_, true);
  const VavoFileEntry::PVInfo found =
      VavoFileEntry::PVInfo::FromFileInfo(info, controller_->GetPosixAclMode());
  const PVTolerances tolerances = controller_->GetDiskTolerances();
  return !version.Equals(found, tolerances.seconds, tolerances.mtime_mode, tolerances.ctime_mode);
}

void ReadWriteStrategy::RestorePieces(VavoFileEntry* entry) {
  entry->SetSelectedForDownload(true);
  const uint32_t previous = entry->have_pieces;
  entry->UpdateHavePieces(entry->total_pieces, std::nullopt);
  controller_->GetListener()->OnEntryPiecesChanged(entry, previous);
  LogLine("FC[%O]: restored numpieces for entry %O (%u)", LogKey(), entry->GetPathFmt().get(),
          entry->total_pieces);
}

void ReadWriteStrategy::SetOverwriteMode(bool /*on*/) {}

VavoFileEntry* ReadWriteStrategy::ApplyLocalEntry(IndexedLocalItem& item) {
  VavoFileEntry& local = item.local_entry;
  VavoFileEntry* entry = item.tree_entry;
  bool was_live = false;
  bool replaced_folder = false;
  if (entry) {
    replaced_folder = entry->type == EntryType::kFolder && local.type != EntryType::kFolder;
    if (entry->GetLiveState(true) == EntryState::kCreated) {
      controller_->GetListener()->OnLocalFileReplaced(entry);
      was_live = true;
    }
    controller_->ForgetFileId(entry);
    entry->Assign(local);
    controller_->IndexInSecondTree(entry);
  } else {
    // Also placed in the encrypted index.
    entry = controller_->InsertEntry(local);
    if (!entry) return nullptr;
  }
  // A stream shares its file's identity.
  if (entry->type != EntryType::kStream) controller_->AssignFileID(entry, entry->file_id);
  const ByteVector hash = entry->file_hash.ToBytes();
  LogLine("FC[%O]: new entry: %O state: size:%Lu mt:%t t:%t type:%s hash:%O", LogKey(),
          entry->GetPathFmt().get(), static_cast<uint64_t>(entry->size), static_cast<uint64_t>(entry->mtime),
          static_cast<uint64_t>(entry->time), entry->GetTypeName(),
          static_cast<const StringSerializable*>(&hash));
  // The children are judged by their own state: a file that replaced a
  // folder ends the chain of live parents above them.
  for (uint32_t i = 0; entry->node && i < entry->node->GetChildren().GetCount(); ++i) {
    VavoFileEntry* child = entry->node->GetChildren()[i]->GetData();
    if (!child || !child->IsPresentLocally(false)) continue;
    if (child->type == EntryType::kStream) {
      child->SetTime(local.time);
      controller_->SignEntry(child, true);
      LogLine("FC[%O]: update time for stream \"%s\" of entry %O to %u", LogKey(), child->GetName().c_str(),
              entry->GetPathFmt().get(), static_cast<uint32_t>(local.time));
      controller_->MarkChangedAndSave();
    } else if (replaced_folder) {
      RemoveEntry(child, true);
    }
  }
  controller_->MarkChangedAndSave();
  if (was_live) {
    controller_->GetListener()->OnLocalFileChanged(&local);
  } else {
    controller_->GetListener()->OnLocalFileAdded(&local);
  }
  return entry;
}

void ReadWriteStrategy::OnFileRemoved(const VavoFileInfo& /*info*/, VavoFileEntry* entry) {
  if (!entry) return;
  LogLine("FC[%O]: processing removal for %O, exists = %d, placeholder = %d", LogKey(),
          entry->GetPathFmt().get(), entry->IsPresentLocally(true) ? 1 : 0,
          entry->IsPlaceholder(false) ? 1 : 0);
  RemoveEntry(entry, true);
}

void ReadWriteStrategy::OnFileRenamed(const VavoFileInfo& source, const VavoFileInfo& destination,
                                      VavoFileEntry* /*source_entry*/, VavoFileEntry* /*destination_entry*/,
                                      const ScanOptions& context) {
  controller_->RenameEntry(controller_->GetRelativePath(source.GetPath()),
                           controller_->GetRelativePath(destination.GetPath()), context);
}

void ReadWriteStrategy::OnStreamNotFound(VavoFileEntry* stream) {
  const VavoFileEntry* file = stream->GetParent();
  LogLine("FC[%O]: stream \"%s\" was not found in file %O, removing", LogKey(), stream->GetDiskName().c_str(),
          file ? file->GetPathFmt().get() : nullptr);
  RemoveEntry(stream, true);
}

void ReadWriteStrategy::RemoveEntry(VavoFileEntry* entry, bool propagate) {
  if (propagate) {
    ForEachRemovedChildFirst(entry, [this](VavoFileEntry* item) {
      if (item->state == EntryState::kCreated) {
        MarkRemoved(item);
      } else if (HasPVRecord(*item)) {
        LogLine("FC[%O]: reset pvinfo for removed entry %O, type = %s", LogKey(), item->GetPathFmt().get(),
                item->GetTypeName());
        item->ResetPVInfo();
        controller_->MarkChangedAndSave();
      }
    });
  }
  FilesControllerStrategy::RemoveEntry(entry, false);
}

void ReadWriteStrategy::MarkRemoved(VavoFileEntry* entry) {
  LogLine("FC[%O]: processing entry removal %O, type = %s", LogKey(), entry->GetPathFmt().get(),
          entry->GetTypeName());
  // Its identity leaves the index with it; the deletion clears the id.
  controller_->ForgetFileId(entry);
  entry->MarkDeleted(*folder_key_);
  entry->ResetPVInfo();
  RemoveEntryTorrentAndRepair(*controller_, entry, "ReadWriteStrategy::RemoveEntry");
  controller_->SignEntry(entry, true);
  controller_->MarkChangedAndSave();
  controller_->GetListener()->OnLocalFileRemoved(entry);
}

void ReadWriteStrategy::RemoveVavoFile(VavoFileEntry* entry, bool from_all) {
  // The job deletes the path, then calls RemoveEntry.
  controller_->QueueJobNormal(FilesControllerAccess::EntryJobPtr(new RemovePathJob(entry, from_all)));
}

}  // namespace zuza
