// BaseTransfer as the files controller's listener: what the transfer does
// when the folder's files change (statistics, the tasks it wakes) and the
// core notifications it passes on to its own listeners.
//
// Threads: the core message thread, under the core lock. A listener may add
// or remove listeners while it is told; the list's pass keeps the walk
// valid.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/run_context.h"
#include "core/core_sequence.h"
#include "core/vavo_core_listener.h"
#include "entries/vavo_file_entry.h"
#include "entry_errors/file_entry_error.h"
#include "files_controller/vavo_files_controller.h"
#include "platform/clock_cache.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/invalidated_files_collector.h"

namespace zuza {

namespace {

// A synchronised folder warns of a file whose modification time lies
// further ahead than the allowed clock difference ("vavo_max_time_diff"):
// it would win against every other version. Transfer jobs do not.
void CheckModificationTime(BaseTransfer& transfer, const VavoFileEntry* entry) {
  if (!entry || transfer.GetTransferType() != BaseTransfer::TransferType::kFolder) return;
  const int64_t allowed = transfer.GetRunContext()->main_settings()->vavo_max_time_diff.load();
  if (entry->mtime - allowed <= CachedWallClockSeconds.load()) return;
  transfer.GetListeners().Notify(&VavoCoreListener::OnFileInvalidModificationTime, *entry, &transfer);
}

}  // namespace

void BaseTransfer::OnLocalTreeChanged() {
  ZUZA_DCHECK_CORE_LOCKED();
  update_peers_stat_task_.Schedule("OnLocalTreeChanged");
  OnTreeChanged();
  listeners_.Notify(&VavoCoreListener::OnLocalTreeChanged, this);
  // The peers learn of the change now rather than at their next interval.
  for (const std::shared_ptr<VavoPeer>& peer : peers_) {
    if (peer->GetStateTask()) peer->GetStateTask()->Schedule("OnLocalTreeChanged");
  }
}

void BaseTransfer::WhenFilesLoaded(std::function<void(VavoFilesController&)> task) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!files_controller_) return;
  if (files_controller_->IsInitialized()) {
    task(*files_controller_);
    return;
  }
  files_loaded_tasks_.push_back(std::move(task));
}

void BaseTransfer::OnFilesControllerInitialized(VavoFilesController* controller) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!controller) return;
  for (const auto& task : std::exchange(files_loaded_tasks_, {})) task(*controller);
  if (!folder_state_->IsStopped()) StartDiscovery();
  // The stamps this device gave its entries came from the manager's event
  // counter; a vavo.dat older than the folder's database must not hand them
  // out again.
  const std::function<void(uint64_t)>& raise = run_context_->raise_event_id();
  if (raise && controller->GetMaxOwnOtime() > 0) raise(static_cast<uint64_t>(controller->GetMaxOwnOtime()));
  listeners_.Notify(&VavoCoreListener::OnFilesControllerCreated, this);
  listeners_.Notify(&VavoCoreListener::OnTransferStatusChanged, this);
}

// Local tree events.

void BaseTransfer::OnLocalFileAdded(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnFileAdded(entry);
}

void BaseTransfer::OnLocalFileChanged(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnFileUpdated(entry);
}

void BaseTransfer::OnLocalFileRemoved(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnFileDeleted(entry);
}

void BaseTransfer::OnLocalFileRenamed(VavoFileEntry* destination, VavoFileEntry* source) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnFileRenamed(destination, source);
}

void BaseTransfer::OnPeerFileEntryInserted(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnFileMetadataChanged(entry);
}

void BaseTransfer::NotifyLocalChange(void (VavoCoreListener::*callback)(const VavoFileEntry&, BaseTransfer*),
                                     VavoFileEntry* entry, SizeCount counts_size) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnLocalTreeChanged();
  if (!entry) return;
  const bool counted = counts_size == SizeCount::kAddEntry &&
                       size_.AddEntry(*entry, false, entry->HasFlag(VavoFileEntry::kHasRemoteCopy));
  listeners_.Notify(callback, *entry, this);
  if (counted) listeners_.Notify(&VavoCoreListener::OnTransferSizeChanged, this);
  CheckModificationTime(*this, entry);
}

void BaseTransfer::OnFileAdded(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  NotifyLocalChange(&VavoCoreListener::OnLocalFileAdded, entry, SizeCount::kAddEntry);
}

void BaseTransfer::OnFileUpdated(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  NotifyLocalChange(&VavoCoreListener::OnLocalFileChanged, entry);
}

void BaseTransfer::OnFileDeleted(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  NotifyLocalChange(&VavoCoreListener::OnLocalFileRemoved, entry);
}

void BaseTransfer::OnFileRenamed(VavoFileEntry* destination, VavoFileEntry* source) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnLocalTreeChanged();
  if (!destination || !source) return;
  listeners_.Notify(&VavoCoreListener::OnFileRenamed, *destination, *source, this);
  CheckModificationTime(*this, destination);
}

void BaseTransfer::OnFileMetadataChanged(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  NotifyLocalChange(&VavoCoreListener::OnFileMetadataChanged, entry);
}

void BaseTransfer::OnEntryPiecesChanged(VavoFileEntry* entry, std::optional<uint32_t> previous_have) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (entry) OnHavePiecesChanged(*entry, previous_have);
}

void BaseTransfer::OnFileWantsDownload(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (entry) CountMissingData(*entry);
  OnLocalTreeChanged();
  nothing_to_connect_ = false;
  connect_more_peers_task_.Schedule("OnFileWantsDownload");
}

void BaseTransfer::OnRemoteVersionInserted(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (entry) CountMissingData(*entry);
}

void BaseTransfer::OnFileDownloaded(VavoFileEntry* entry, bool transferred) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnLocalTreeChanged();
  if (!entry) return;
  if (transferred) {
    if (files_controller_) files_controller_->ClearEntryErrorFlags(entry, kFsErrorPathConflict);
    ++counters_.files_downloaded;
  }
  if (entry->type != EntryType::kFile) return;
  listeners_.Notify(&VavoCoreListener::OnFileDownloadCompleted, *entry, this, transferred);
  counters_.progress_down += static_cast<uint64_t>(entry->size > 0 ? entry->size : 0);
}

// Conflicts, archive copies and entry errors.

void BaseTransfer::OnConflictNameAssigned(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnConflictFileCreated(entry);
}

void BaseTransfer::OnConflictFileCreated(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!entry) return;
  folder_state_->ReportConflict(entry);
  listeners_.Notify(&VavoCoreListener::OnConflictFileCreated, *entry, this);
}

void BaseTransfer::OnEntryPathConflict(VavoFileEntry* entry, std::string_view final_name) {
  ZUZA_DCHECK_CORE_LOCKED();
  folder_state_->ReportConflictFileName(entry, std::string(final_name));
}

void BaseTransfer::OnFileArchived(std::string_view path, const ByteVector& hash, uint64_t value) {
  ZUZA_DCHECK_CORE_LOCKED();
  listeners_.Notify(&VavoCoreListener::OnFileAdded, this, path, hash, value);
}

void BaseTransfer::OnArchiveFileRemoved(const ByteVector& hash) {
  ZUZA_DCHECK_CORE_LOCKED();
  listeners_.Notify(&VavoCoreListener::OnFileRemoved, this, hash);
}

void BaseTransfer::OnEntryLockStateChanged(VavoFileEntry* entry, uint8_t previous_flags) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!entry) return;
  folder_state_->UpdateFileEntryWarnings(entry);
  listeners_.Notify(&VavoCoreListener::OnFileProblemsChanged, this, *entry, previous_flags);
}

void BaseTransfer::OnEntryInvalidated(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!entry) return;
  folder_state_->UpdateInvalidatedFiles(
      InvalidationEvent{entry->node, entry->HasFlag(VavoFileEntry::kInvalidated)});
  listeners_.Notify(&VavoCoreListener::OnFileInvalidated, this, *entry);
}

void BaseTransfer::OnInvalidatedEntryCleared(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!entry) return;
  folder_state_->UpdateInvalidatedFiles(InvalidationEvent{entry->node, false});
}

// Scans.

void BaseTransfer::OnPeriodicScanStarted(bool initial) {
  ZUZA_DCHECK_CORE_LOCKED();
  listeners_.Notify(&VavoCoreListener::OnTransferIndexingStarted, this, initial);
}

void BaseTransfer::OnPeriodicScanFinished() {
  ZUZA_DCHECK_CORE_LOCKED();
  // The controller clears its initial-scan flag only after this call.
  const bool initial = files_controller_ && files_controller_->IsInitialPeriodic();
  listeners_.Notify(&VavoCoreListener::OnTransferPeriodicScanCompleted, this, initial);
  // The peers hear of what the scan found at once.
  for (const std::shared_ptr<VavoPeer>& peer : peers_) {
    if (peer->GetStateTask()) peer->GetStateTask()->Schedule("OnPeriodicScanFinished");
  }
}

// Remote changes.

void BaseTransfer::OnRemoteFileAdded(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnGotNewFilesFromRemote(entry);
}

void BaseTransfer::OnRemoteFileChanged(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnGotNewFilesFromRemote(entry);
}

void BaseTransfer::OnGotNewFilesFromRemote(VavoFileEntry* /*entry*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnLocalTreeChanged();
  connect_more_peers_task_.Schedule("OnGotNewFilesFromRemote");
}

// A peer's version took the local copy away: the deletion, then the
// removal, each told once, after a single tree-change step.
void BaseTransfer::OnRemoteFileRemoved(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnRemoteFileDeleted(entry);
  if (!entry) return;
  // The size statistics have no way to take one entry out (they only add);
  // the next statistics pass rebuilds them without it.
  listeners_.Notify(&VavoCoreListener::OnRemoteFileRemoved, *entry, this, entry->owner);
}

void BaseTransfer::OnRemoteFileDeleted(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnLocalTreeChanged();
  connect_more_peers_task_.Schedule("OnGotNewFilesFromRemote");
  if (!entry) return;
  listeners_.Notify(&VavoCoreListener::OnRemoteFileDeleted, *entry, this, entry->owner);
}

void BaseTransfer::OnRemoteIndexingFinished() {
  ZUZA_DCHECK_CORE_LOCKED();
  OnJobEvent();
}

void BaseTransfer::OnJobEvent() {
  ZUZA_DCHECK_CORE_LOCKED();
  listeners_.Notify(&VavoCoreListener::OnTransferJobEvent, this);
}

// Peers and torrents.

void BaseTransfer::OnPeersListReceived(VavoFileEntryRef entry, const PeerID& sender,
                                       std::span<const PeerID> peers) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnPexPeers(entry, sender, peers);
}

void BaseTransfer::OnTorrentUnloaded(VavoFileEntry* entry, const std::shared_ptr<BaseFileEntryError>& error) {
  ZUZA_DCHECK_CORE_LOCKED();
  // The unloaded torrent's place goes to the next queued files at once.
  const std::vector<std::shared_ptr<VavoPeer>> peers = peers_;
  for (auto it = peers.rbegin(); it != peers.rend(); ++it) ConnectFilesToPeer(*it);
  OnLocalTreeChanged();
  connect_more_peers_task_.Schedule("OnTorrentUnloaded");
  if (!error || IsSilentKind(error->kind())) return;
  // The torrent is gone by now: the listeners read the failed pieces from
  // the entry's own counts. Other errors reached the folder state with the
  // download error that went before them.
  if (entry && error->kind() == FileEntryErrorKind::kBadFileHash)
    listeners_.Notify(&VavoCoreListener::OnFileHashMismatch, this, nullptr, *entry);
}

void BaseTransfer::OnTorrentError(BaseTorrentFile* torrent, const std::shared_ptr<BaseFileEntryError>& error) {
  ZUZA_DCHECK_CORE_LOCKED();
  OnDownloadError(torrent, error);
}

void BaseTransfer::OnFileTooBig(VavoFileEntry* entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!entry) return;
  listeners_.Notify(&VavoCoreListener::OnFileTooBig, this, *entry);
}

}  // namespace zuza
