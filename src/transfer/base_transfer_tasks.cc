// BaseTransfer's scheduled work: the strategy check, the periodic reset of
// the files' download errors, and the disk-full condition (its start when
// the files controller cannot write an entry, its end when a later check
// finds the space or no longer finds the entry).
//
// Threads: the core message thread, under the core lock.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/log.h"
#include "core/core_sequence.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_strategy.h"
#include "file_jobs/torrent_controller_interface.h"
#include "identity/acl_entry.h"
#include "identity/managed_folder_key.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"

namespace zuza {

bool BaseTransfer::ChangeStrategy() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!files_controller_ || !files_controller_->IsInitialized()) return true;
  if (!key_) return true;
  if (key_->IsManaged()) {
    // An access entry that only takes effect later is waited for quietly.
    const std::shared_ptr<AccessACLEntry> own =
        static_cast<const ManagedFolderKey&>(*key_).GetOwnAccessEntry();
    if (own && own->GetTime() > CachedWallClockSeconds.load()) return false;
  }
  // The controller chooses its strategy by the same test: a version-1
  // read-write secret signs nothing, yet grants writing.
  const bool read_only = !key_->IsReadWrite();
  const std::shared_ptr<FilesControllerStrategy>& strategy = files_controller_->GetStrategy();
  const bool current = strategy && strategy->IsReadOnly();
  if (strategy && current == read_only) return true;
  if (!files_controller_->IsReadyForStrategyChange()) {
    LogMaskedStrict(kLogCore, "SF[%O]: Reschedule strategy change, FC is busy", &GetLogKey());
    return false;
  }
  LogMaskedStrict(kLogCore, "SF[%O]: Change strategy of files controller, old: %d new: %d", &GetLogKey(),
                  static_cast<int>(current), static_cast<int>(read_only));
  files_controller_->ChangeStrategy();
  return true;
}

void BaseTransfer::ResetFileError() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!files_controller_ || !files_controller_->IsInitialized()) return;
  const VavoFileEntryTree& tree = files_controller_->GetTree();
  for (auto it = tree.Begin(); it != tree.End(); it.Next()) {
    if (VavoFileEntry* entry = it.Get()->GetData()) entry->SetDlFailed(false);
  }
  // Downloads refused for their errors are tried again.
  connect_more_peers_task_.Schedule("ResetFileError");
}

bool BaseTransfer::ExpireFailedDownloads() {
  ZUZA_DCHECK_CORE_LOCKED();
  const int64_t max_age = GetSettings()->Get<int32_t>(kResetFileErrorInterval);
  bool dropped = false;
  for (const std::shared_ptr<VavoPeer>& peer : peers_) {
    const PeerID& id = peer->GetPeerID();
    const bool has_failures = std::ranges::find(peers_with_failures_, id) != peers_with_failures_.end();
    // A peer still working through its queue keeps its blocks for now.
    if (!peer->GetDownloadRefs().empty() && has_failures) {
      expire_failed_downloads_task_.Schedule("ExpireFailedDownloads");
      continue;
    }
    if (peer->ExpireFailedDownloads(max_age)) {
      dropped = true;
      std::erase(peers_with_failures_, id);
    }
  }
  // Records of peers no longer in the list go with them.
  std::erase_if(peers_with_failures_, [this](const PeerID& id) {
    ZUZA_DCHECK_CORE_LOCKED();
    return std::ranges::none_of(peers_, [&id](const auto& peer) { return peer->GetPeerID() == id; });
  });
  if (dropped) connect_more_peers_task_.Schedule("ExpireFailedDownloads - re-try failed downloads");
  return peers_with_failures_.empty();
}

void BaseTransfer::OnNotEnoughDiskSpace(VavoFileEntry* entry, uint64_t unwritten) {
  ZUZA_DCHECK_CORE_LOCKED();
  // One disk-full condition at a time: later reports wait for its end.
  if (!pending_disk_space_.IsNull()) return;
  disk_space_needed_ = unwritten;
  if (unwritten == 0) return;
  pending_disk_space_.Reset(entry);
  if (folder_state_->GetErrorForScope(ErrorScope::kDiskSpace) != VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE) {
    ErSetError(ErrorScope::kDiskSpace, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, false, "");
    NotifyDiskFull();
  }
  // What was queued from the peers is asked for again once there is room.
  for (const std::shared_ptr<VavoPeer>& peer : peers_) peer->ClearDownloads();
}

void BaseTransfer::CheckDiskSpace(const std::function<bool(int64_t device_id, uint64_t bytes)>& drive_fits) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!files_controller_ || !files_controller_->IsInitialized() || pending_disk_space_.IsNull()) return;
  const VavoFileEntry* entry = pending_disk_space_.Resolve();
  if (entry && entry->IsCreated(true)) {
    // The loaded torrents' bytes still to be written to the drive.
    const std::shared_ptr<TorrentControllerInterface> torrents = run_context_->torrent_controller();
    const uint64_t reserved = torrents ? torrents->FindValueByKey(files_controller_->GetDriveId()) : 0;
    if (drive_fits && !drive_fits(files_controller_->GetDriveId(), reserved + disk_space_needed_)) return;
  }
  pending_disk_space_ = VavoFileEntryRef();
  disk_space_needed_ = 0;
  ErSetError(ErrorScope::kDiskSpace, VAVO_ERROR::SE_NO_ERROR, false, "");
  connect_more_peers_task_.Schedule("CheckDiskSpace");
}

void BaseTransfer::NotifyDiskFull() {
  ZUZA_DCHECK_CORE_LOCKED();
  // Transfer jobs keep a full disk to themselves.
  if (GetTransferType() != TransferType::kFolder) return;
  listeners_.Notify(&VavoCoreListener::OnFolderLowDiskSpace, this);
  // The low-space notice is also raised for a folder that will not fit;
  // this one says the disk is actually full.
  listeners_.Notify(&VavoCoreListener::OnFolderDiskFull, this);
}

}  // namespace zuza
