#include "file_jobs/file_entry_job.h"

#include <utility>

#include "base/log.h"
#include "database/synced_files_db.h"
#include "entries/entry_extra.h"
#include "entries/executable_bits.h"
#include "entries/pv_info.h"
#include "entries/vavo_node.h"
#include "file_jobs/files_availability.h"
#include "file_jobs/files_controller_listener.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/files_controller_access.h"
#include "file_jobs/passing_failure.h"
#include "file_jobs/remove_entry_torrent.h"
#include "fs_probes/fs_bridge.h"
#include "identity/folder_key.h"
#include "peers/vavo_peer.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr uint8_t kAllFsErrorBits = 0xFF;

// The entry, created, under a chain of created parents; entry stands free
// while its would-be parent in the tree is parent (null: the root).
bool IsLiveUnder(const VavoFileEntry& entry, const VavoFileEntry* parent) {
  if (entry.state != EntryState::kCreated) return false;
  if (!parent) return true;
  if (!parent->IsCreated(true)) return false;
  // Only a stream lives under a created item that is not a folder.
  return parent->type == EntryType::kFolder || entry.type == EntryType::kStream;
}

}  // namespace

FileEntryJob::FileEntryJob(FilesControllerAccess& controller, VavoFileEntry* entry,
                           std::shared_ptr<const VavoPeer> sender)
    : BaseFileEntryJob(controller, entry, std::move(sender)) {}

FileEntryJob::~FileEntryJob() = default;

JobState FileEntryJob::Setup(FilesControllerAccess* controller) {
  const StringSerializable* key = controller->GetLogKey();
  const TransferSettings& settings = *controller->settings();
  // A stopped controller has no strategy to ask.
  if (!controller->GetStrategy()) return JobState::kSkip;
  strategy_ = controller->GetStrategy();
  have_before = local && local->HasContent() ? local->have_pieces : 0;
  remote_job_ = source != nullptr;
  can_write_ = controller->GetFolderKey()->CanWrite();
  iterative_transfer_ = controller->IsIterativeFileTransfer();

  if (remote_job_) {
    const JobState intake = AcceptRemoteEntry(controller);
    if (settings.Get<bool>(kFsReadOnly)) {
      LogLine("FC[%O]: force skip job for entry %O due to R/O FS", key, remote.GetPathFmt().get());
      return JobState::kSkip;
    }
    if (intake != JobState::kPerformDisk) return intake;
  } else {
    if (!local) return JobState::kSkip;
    // Nothing may be written to a read-only storage; the entry stays pending.
    if (settings.Get<bool>(kFsReadOnly)) {
      LogLine("FC[%O]: force skip job for entry %O due to R/O FS", key, local->GetPathFmt().get());
      return JobState::kSkip;
    }
    // The disk is brought in line with the tree's entry: a transfer of its
    // data stops first.
    RemoveEntryTorrent(*controller, local, "FileEntryJob");
    remote = *local;
  }
  // remote is local's copy from here on, its name on disk included.
  if (!local->HasNameOnDisk()) tree_disk_name_ = FilesControllerAccess::TreeDiskName::kHadNoneAtCopy;

  if (remote.type == EntryType::kSymlink && !settings.Get<bool>(kFsSymlinksSupported)) {
    LogLine("FC[%O]: won't perform job for symlink %O", key, remote.GetPathFmt().get());
    local->SetFlag(VavoFileEntry::kPendingDiskOperation, false);
    local->SetFlag(VavoFileEntry::kChanged, true);
    return JobState::kSkip;
  }

  const FilesControllerStrategy& strategy = *controller->GetStrategy();
  VavoFileEntry* parent = local->GetParent();
  desired_live_ = IsLiveUnder(remote, parent);
  // Only a folder that keeps placeholders stands for an unselected entry on
  // disk; in any other selective folder such an entry needs no disk step
  // (below), whether its parent is on disk or not.
  if (strategy.IsSelective() && strategy.UsesPlaceholders() && !local->IsSelectedForDownload() &&
      !local->HasFlag(VavoFileEntry::kInvalidated) && !local->IsPresentLocally(true) &&
      local->IsCreated(true))
    placeholder_job = true;
  if (placeholder_job) {
    local_parent_placeholder_ = parent && parent->IsPlaceholder(false);
    if (parent && !parent->IsPresentLocally(true)) {
      parent_on_disk = false;
      return JobState::kPerformDisk;
    }
  }

  if (remote.state == EntryState::kCreated && desired_live_ && !local->IsCreated(true)) {
    LogLine("FC[%O]: won't perform job for entry %O - parent should not exist", key,
            remote.GetPathFmt().get());
    skipped = true;
    return JobState::kComplete;
  }
  if (!strategy.UsesPlaceholders() && !local->IsSelectedForDownload()) {
    // Nothing to do on disk for an unselected entry. Counted as skipped, not
    // failed: a failure would keep it pending for every later pass.
    skipped = true;
    // A download given up leaves its temporary file: the disk step removes
    // only that.
    if (forced && remote.HasContent()) {
      discard_only_ = true;
      return JobState::kPerformDisk;
    }
    return JobState::kComplete;
  }

  const FilesControllerAccess::FsName fs_name = controller->MakeFsName(remote);
  if (fs_name.too_long) {
    error = kFsErrorNameInvalid;
    return JobState::kComplete;
  }
  if (!settings.Get<bool>(kFixConflictingPaths) && !remote.HasAbsoluteDiskPath() &&
      fs_name.name != remote.GetName()) {
    error = kFsErrorNameInvalid;
    return JobState::kComplete;
  }

  if (!ShouldPerform(controller)) {
    result = true;
    return JobState::kComplete;
  }

  local->SetFlag(VavoFileEntry::kPendingDiskOperation, true);
  local->SetFlag(VavoFileEntry::kChanged, true);
  if (parent && parent->HasFlag(VavoFileEntry::kPendingDiskOperation)) {
    LogLine("FC[%O]: won't perform job for entry %O - parent has fs error", key, remote.GetPathFmt().get());
    waits_for_parent = true;
    if (remote.type != EntryType::kStream) {
      // The failure records what the disk holds now.
      remote.SetPVInfo(VavoFileEntry::PVInfo::FromFileInfo(
          controller->GetFileInfo(remote.GetDiskPath(), FilesControllerAccess::kPathFixCase),
          controller->GetPosixAclMode()));
    }
    return JobState::kComplete;
  }
  remote.SetFlag(VavoFileEntry::kPendingDiskOperation, true);
  remote.SetFlag(VavoFileEntry::kChanged, true);

  // A folder being deleted: the files below it that may go to the archive.
  if (local->GetPVInfo().type == EntryType::kFolder && local->type == EntryType::kFolder &&
      !local->IsCreated(true) && local->node) {
    for (VavoNode::_d_iterator it(local->node); !it.AtEnd(); ++it) {
      VavoFileEntry* item = it.Get()->GetData();
      if (!item || item->type != EntryType::kFile) continue;
      const VavoFileEntry::PVInfo& pvi = item->GetPVInfo();
      const uint32_t have = item->size > 0 ? item->have_pieces : 0;
      if (have != item->total_pieces && pvi.type != EntryType::kFile) continue;
      TrashCandidate candidate;
      candidate.path = item->GetDiskPath();
      if (pvi.type != EntryType::kUnknown && !pvi.hash.IsEmpty()) {
        candidate.file_hash = pvi.hash.ToBytes();
        candidate.size = pvi.size;
        candidate.mtime = pvi.mtime;
        candidate.etag = pvi.etag;
      } else {
        candidate.file_hash = item->file_hash.ToBytes();
        candidate.size = static_cast<uint64_t>(item->size);
        candidate.mtime = item->GetRealMTime();
        candidate.etag = item->GetEtag();
      }
      trash_candidates.push_back(std::move(candidate));
    }
  }
  return JobState::kPerformDisk;
}

bool FileEntryJob::InsertRemote(FilesControllerAccess* controller, const char* failure_format) {
  VavoFileEntry* inserted = controller->InsertEntry(remote);
  if (!inserted) {
    LogLine(failure_format, controller->GetLogKey(), remote.GetPathFmt().get());
    return false;
  }
  local = inserted;
  SetEntry(local);
  return true;
}

JobState FileEntryJob::AcceptRemoteEntry(FilesControllerAccess* controller) {
  const StringSerializable* key = controller->GetLogKey();
  FilesControllerListener* listener = controller->GetListener();
  LogLine("FC[%O]: got file from remote: %O", key, remote.GetPathFmt().get());

  if (controller->IsEntryIgnored(local, &remote)) {
    LogLine("FC[%O]: remote file %O is in ignore list, skipping it", key, remote.GetPathFmt().get());
    if (!InsertRemote(controller, "FC[%O]: unable to insert ignored file %O")) return JobState::kSkip;
    local->SetExistsOnDisk(false);
    local->SetIgnored(true);
    listener->OnGotNewFilesFromRemote(local);
    return JobState::kComplete;
  }

  if (!IsRemoteStillNewer(*controller)) return JobState::kSkip;
  // A torrent loaded for local would be offered the new version here.

  new_entry = local == nullptr;
  const PathVector parent_path = path.GetParent();
  const VavoFileEntry* parent = local ? local->GetParent() : controller->GetNodeEntry(parent_path);
  const bool desired_created = IsLiveUnder(remote, parent);
  const bool local_created = local && local->IsCreated(true);
  if (desired_created && !local_created) {
    listener->OnRemoteFileAdded(&remote);
  } else if (desired_created) {
    listener->OnRemoteFileChanged(&remote);
  } else if (local_created || !local) {
    listener->OnRemoteFileRemoved(&remote);
  } else {
    listener->OnGotNewFilesFromRemote(&remote);
  }
  if (local && local->type == EntryType::kFile && local->IsCreated(true))
    replaced_executable_ = (local->perm & kOwnerExecutePerm) != 0;
  if (local) controller->ApplyEntryMetadata(*local, &remote);

  const FilesControllerStrategy& strategy = *controller->GetStrategy();
  if (strategy.IsSelective()) {
    controller->GetStrategy()->UpdateRemoteEntrySelection(local, &remote);
  } else if (const bool unselect_new = controller->IsSelectiveVavo(); unselect_new && local) {
    remote.SetSelectedForDownload(local->IsSelectedForDownload());
  } else if (remote.type == EntryType::kStream) {
    // A stream follows its file's selection.
    if (const VavoFileEntry* file = controller->GetNodeEntry(parent_path))
      remote.SetSelectedForDownload(file->IsSelectedForDownload());
  } else {
    remote.SetSelectedForDownload(!unselect_new);
  }

  if (!InsertRemote(controller, "FC[%O]: failed to insert entry from remote for path %O"))
    return JobState::kSkip;

  if (local->HasContent()) {
    // The content of a new version is held only once applied or downloaded.
    local->UpdateHavePieces(0, std::nullopt);
    if (local->GetLiveState(true) == EntryState::kCreated && source) {
      FilesAvailability& availability = controller->GetPeerAvailability();
      availability.ResetFile(*local);
      const int32_t sender_have = remote.HasContent() ? static_cast<int32_t>(remote.have_pieces) : 0;
      availability.SetPeerFile(*source, *local, sender_have, std::nullopt, 0, nullptr);
      if (!(source->GetPeerID() == local->owner)) {
        if (std::shared_ptr<VavoPeer> owner = listener->FindPeer(local->owner)) {
          availability.SetPeerFile(*owner, *local, static_cast<int32_t>(remote.total_pieces), std::nullopt, 0,
                                   nullptr);
          availability.UpdateRemoteCopyFlags(*local);
        }
      } else if (remote.have_pieces == remote.total_pieces) {
        local->SetFlag(VavoFileEntry::kHasRemoteCopy, true);
        local->SetFlag(VavoFileEntry::kEverHadRemoteCopy, true);
      }
    }
    // The folder knows from here on that it lacks this content: the owner
    // hears of it now, not only once the disk step ends, which may wait
    // behind other disk work.
    if (local->GetLiveState(true) == EntryState::kCreated) listener->OnRemoteVersionInserted(local);
  }

  if (new_entry && !strategy.IsSelective() && !local->IsSelectedForDownload()) {
    local->SetFlag(VavoFileEntry::kPendingDiskOperation, false);
    local->SetFlag(VavoFileEntry::kChanged, true);
    return JobState::kSkip;
  }
  remote = *local;
  return JobState::kPerformDisk;
}

bool FileEntryJob::ShouldPerform(FilesControllerAccess* controller) {
  const bool wanted_content = remote.HasContent() && remote.IsWantedForDownload();
  if (remote.type == EntryType::kStream || controller->GetStrategy()->IsSelective() || !remote_job_ ||
      forced || (!new_entry && !wanted_content))
    return true;
  const StringSerializable* key = controller->GetLogKey();
  const FolderKey& folder_key = *controller->GetFolderKey();

  VavoFileEntry::PVInfo pvi = remote.GetPVInfo();
  if (pvi.type == EntryType::kUnknown) {
    const VavoFileEntry* found = controller->GetNodeEntry(path);
    if (found && found->IsPresentLocally(true)) pvi = VavoFileEntry::PVInfo::Build(*found, folder_key, true);
  }
  if (pvi.type == EntryType::kUnknown) {
    const std::shared_ptr<SyncedFilesDB>& synced = controller->GetSyncedFilesDb();
    if (controller->IsIterativeFileTransfer() && !controller->IsInitialPeriodic() && synced &&
        (synced->GetSavedCount() > 0 || !synced->IsEmpty()) && remote.type == EntryType::kFile &&
        !remote.IsOwner(folder_key) && desired_live_) {
      LogLine("FC[%O]: won't perform job for entry %O, empty destination folder", key,
              remote.GetPathFmt().get());
      return false;
    }
    return true;
  }
  const bool executable_changed = remote.type == EntryType::kFile && replaced_executable_ &&
                                  *replaced_executable_ != ((remote.perm & kOwnerExecutePerm) != 0);
  if (!executable_changed && IsDesiredStateOnDisk(*controller, pvi)) {
    LogLine("FC[%O]: looks like entry %O has desired state on disk %O, won't perform job", key,
            remote.GetPathFmt().get(), static_cast<const StringSerializable*>(&pvi));
    AdoptDiskState(*controller, pvi);
    return false;
  }
  if (controller->settings()->Get<bool>(kOverwriteChanges) && !folder_key.CanWrite()) remote.SetPVInfo(pvi);
  if (remote.type == EntryType::kFile && !remote.IsOwner(folder_key) && desired_live_ &&
      (pvi.type == EntryType::kUnknown || pvi.type == EntryType::kFile) && !controller->IsInitialPeriodic()) {
    const VavoFileEntry::PVInfo desired = BuildDesiredPVInfo(*controller);
    if (!pvi.hash.IsEmpty() && !(pvi.hash == desired.hash)) {
      LogLine("FC[%O]: won't perform job for entry %O with known state %O", key, remote.GetPathFmt().get(),
              static_cast<const StringSerializable*>(&pvi));
      return false;
    }
  }
  return true;
}

VavoFileEntry::PVInfo FileEntryJob::BuildDesiredPVInfo(const FilesControllerAccess& controller) const {
  if (!desired_live_) return {};
  return VavoFileEntry::PVInfo::Build(remote, *controller.GetFolderKey(), true);
}

bool FileEntryJob::IsDesiredStateOnDisk(const FilesControllerAccess& controller,
                                        const VavoFileEntry::PVInfo& disk) const {
  const VavoFileEntry::PVInfo desired = BuildDesiredPVInfo(controller);
  const PVTolerances tolerances = controller.GetDiskTolerances();
  if (desired.Equals(disk, tolerances.seconds, tolerances.mtime_mode, tolerances.ctime_mode)) return true;
  return !desired.etag.empty() && desired.etag == disk.etag &&
         !controller.settings()->Get<bool>(kFsWriteFileAttributes);
}

void FileEntryJob::AdoptDiskState(const FilesControllerAccess& controller, const VavoFileEntry::PVInfo& disk) {
  if (desired_live_) {
    if (!remote.IsOwner(*controller.GetFolderKey()) && controller.ShouldOwnerHashFile(&remote)) {
      remote.SetFlag(VavoFileEntry::kWaitingFullIndexFromRemote, true);
      remote.SetPVInfo(disk);
    } else {
      remote.SetExistsOnDisk(true);
    }
  }
  const VavoFileEntry::PVInfo desired = BuildDesiredPVInfo(controller);
  if (desired.mtime != disk.mtime) {
    remote.SetRMTime(disk.mtime);
    remote.SetFlag(VavoFileEntry::kChanged, true);
  }
  if (desired.ctime != -1 && desired.ctime != disk.ctime) {
    remote.SetRCTime(disk.ctime);
    remote.SetFlag(VavoFileEntry::kChanged, true);
  }
}

void FileEntryJob::Complete(FilesControllerAccess* controller) {
  const StringSerializable* key = controller->GetLogKey();
  FilesControllerListener* listener = controller->GetListener();
  // The tree's entry, unless it went while the disk step ran.
  if (!(local = entry.Resolve())) return;

  if (skipped || local->HasFlag(VavoFileEntry::kIgnored)) {
    local->SetFlag(VavoFileEntry::kPendingDiskOperation, false);
    local->SetFlag(VavoFileEntry::kChanged, true);
    if (recheck_path) controller->NotifyEntryChanged(local);
  } else if (!result) {
    local->SetFlag(VavoFileEntry::kPendingDiskOperation, true);
    local->SetFlag(VavoFileEntry::kChanged, true);
    local->SetPVInfo(remote.GetPVInfo());
    if (waits_for_parent) {
      // No error of its own: its parent's, reported or retried, says why.
      controller->ScheduleFixFSErrors("parent has fs error");
    } else if (IsPassingSystemError(failure_code)) {
      controller->RetryEntryOperationSoon(*local, failure_code);
    } else {
      controller->ReportEntryOperationFailed(*local, failure_code);
    }
    // No storage of ours snapshots the disk when Perform fails: the check
    // gets no file information. A member for it gave every queued job a
    // record of 278 bytes on the heap, 28 MB at the queue's cap.
    controller->CheckFileAgainstEntry(local, VavoFileInfo());
  } else {
    // The error bits and the identity have their own writers below.
    const uint8_t error_bits = local->fs_error_type;
    const VavoFileInfo::FileID kept_id = local->file_id;
    local->CopyFrom(remote);
    local->fs_error_type = error_bits;
    local->file_id = kept_id;
    local->SetFlag(VavoFileEntry::kPendingDiskOperation, false);
    local->SetFlag(VavoFileEntry::kChanged, true);
    if (!local->HasContent()) local->SetExistsOnDisk(true);
    if (local->IsPresentLocally(true) || !local->IsCreated(true) || local->IsPlaceholder(false))
      local->ResetPVInfo();

    for (VavoFileEntry* item : FilesControllerStrategy::Subtree(local)) {
      const bool created = item->IsCreated(true);
      if (item != local && !(created && (item->IsPresentLocally(true) || item->IsPlaceholder(false) ||
                                         item->GetPVInfo().type != EntryType::kUnknown)))
        controller->ForgetFileId(item);
      if (!created) {
        item->SetPlaceholder(false);
        item->SetExistsOnDisk(false);
      }
    }
    // local's identity is what the disk step found. A job that never read
    // the disk (nothing to do there) keeps the one local has: dropping it
    // would lose the file's identity to rename detection.
    const bool keeps_identity = local->IsPresentLocally(true) || local->IsPlaceholder(false) ||
                                local->GetPVInfo().type != EntryType::kUnknown;
    if (!keeps_identity || file_id.IsSet()) controller->ForgetFileId(local);
    if (keeps_identity) controller->AssignFileID(local, file_id);

    if (local->HasContent()) listener->OnEntryPiecesChanged(local, std::nullopt);
    if (local->IsCreated(true) && !local->IsPlaceholder(false)) listener->OnFileWantsDownload(local);
    if (!local->IsCreated(true) && local->type != EntryType::kStream) controller->TryFixConflictNames(local);
    if (local->IsPresentLocally(true)) {
      if (!(controller->GetFSBridge() && controller->GetFSBridge()->IsCloud()))
        controller->NotifyEntryChanged(local);
      // A file whose content the job found or kept on disk is complete
      // without a transfer.
      if (local->HasContent()) listener->OnFileDownloaded(local, false);
    }
    const uint32_t have_now = local->HasContent() ? local->have_pieces : 0;
    if (have_now != have_before) listener->OnEntryPiecesChanged(local, static_cast<uint32_t>(have_before));
  }

  controller->MarkChangedAndSave();
  if (error == 0 || local->HasFlag(VavoFileEntry::kIgnored)) {
    controller->ClearEntryErrorFlags(local, kAllFsErrorBits);
  } else {
    controller->SetEntryErrorFlags(local, static_cast<uint8_t>(error));
  }
  if (new_entry) controller->NoteEntryFromRemote(local);
  LogLine("FC[%O]: remote entry job complete for entry (result = %d) \"%O\"", key, result ? 1 : 0,
          local->GetPathFmt().get());
}

}  // namespace zuza
