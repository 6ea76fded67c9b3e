// BaseTransfer's download scheduling: the ConnectMorePeers run that walks the
// folder's tree, queues every file still missing data on the usable peers
// that hold pieces of it and then lets each peer connect files from its
// queue.
//
// Threads: the core message thread, under the core lock. Queues are rebuilt
// from scratch for every usable peer on each run; peers that are not usable
// keep theirs.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "discovery/peers_policy.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_availability.h"
#include "file_jobs/torrent_controller_interface.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "settings/setting_ids.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"

namespace zuza {

namespace {

// A peer whose queue grew past this many files takes no more in a run.
constexpr size_t kMaxQueuedFilesPerRun = 50000;

// Whether the disk file of the entry is being transferred by a torrent of
// another entry (another folder's, when two folders nest).
bool IsDiskFileTakenByAnotherEntry(const TorrentControllerInterface& torrents, const VavoFileEntry& entry) {
  const BaseTorrentFile* torrent = torrents.FindTorrentByPath(entry.GetPathOnDisk());
  if (!torrent) return false;
  const VavoFileEntry* owner = torrents.DescribeTorrent(*torrent).tree_entry;
  return owner && owner != &entry;
}

const char* DownloadStateText(const FolderState& state, VAVO_ERROR access_error) {
  if (state.IsStopped()) return "stopped";
  if (state.IsPausedBy(FolderState::kAnyPauseReason)) return "paused";
  if (access_error != VAVO_ERROR::SE_NO_ERROR || !state.IsFreeOfCriticalErrors()) return "error";
  return "download paused";
}

}  // namespace

void BaseTransfer::ConnectMorePeers() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!files_controller_ || !files_controller_->IsInitialized()) return;
  if (GetSettings()->Get<bool>(kFsReadOnly)) return;
  const std::shared_ptr<TorrentControllerInterface> torrents = run_context_->torrent_controller();
  const int32_t max_active =
      run_context_->main_settings()->max_active_downloads.load(std::memory_order_relaxed);

  if (torrents && priority_ < torrents->GetMaxPriority()) {
    LogMaskedStrict(kLogCore, "SF[%O]: Not loading torrents - priority", &GetLogKey());
    connect_more_peers_task_.Schedule("ConnectMorePeers - priority");
    return;
  }
  if (ShouldPrioritizeInitialIndexing()) {
    LogMaskedStrict(kLogCore, "SF[%O]: Not loading torrents - initial periodic", &GetLogKey());
    connect_more_peers_task_.Schedule("ConnectMorePeers - initial periodic");
    return;
  }
  if (files_controller_->IsRemoteFilesSeen()) {
    LogMaskedStrict(kLogCore, "SF[%O]: Not loading torrents - fc is busy", &GetLogKey());
    connect_more_peers_task_.Schedule("ConnectMorePeers - FC busy");
    return;
  }
  const VAVO_ERROR access_error = files_controller_->GetAccessError(false);
  if (!folder_state_->CanDownload() || access_error != VAVO_ERROR::SE_NO_ERROR) {
    const std::string description = GetVavoErrorText(access_error);
    LogMaskedStrict(kLogCore, "SF[%O]: Not loading torrents - state: %s error description: \"%s\"",
                    &GetLogKey(), DownloadStateText(*folder_state_, access_error), description.c_str());
    connect_more_peers_task_.Schedule("ConnectMorePeers - sync is paused or fc error");
    return;
  }
  const size_t active = torrents ? torrents->CountActiveDownloads() : 0;
  if (max_active >= 0 && active >= static_cast<size_t>(max_active)) {
    LogMaskedStrict(kLogCore, "SF[%O]: Max number of active downloads reached (%z/%u)", &GetLogKey(), active,
                    static_cast<unsigned>(max_active));
    connect_more_peers_task_.Schedule("ConnectMorePeers - max number of torrents");
    return;
  }
  if (nothing_to_connect_) {
    LogMaskedStrict(kLogCore, "SF[%O]: nothing to connect", &GetLogKey());
    return;
  }

  std::vector<std::shared_ptr<VavoPeer>> usable = UsablePeersShuffled();
  if (!usable.empty()) nothing_to_connect_ = true;
  const bool shared_path = SharesPathWithAnotherFolder();
  VavoTrashFolder* trash = files_controller_->GetArchive();
  const VavoFileEntryTree& tree = files_controller_->GetTree();
  for (auto it = tree.Begin(); it != tree.End() && !usable.empty(); it.Next()) {
    VavoFileEntry* entry = it.Get()->GetData();
    if (!entry || !entry->IsWantedForDownload()) continue;
    if (entry->IsPresentLocally(true) || !entry->IsIncomplete()) continue;
    if (entry->HasFlag(VavoFileEntry::kDlFailed)) {
      nothing_to_connect_ = false;
      reset_file_error_task_.Schedule("ConnectMorePeers");
      continue;
    }
    // One disk file is never downloaded by two nesting folders at once.
    if (shared_path && torrents && IsDiskFileTakenByAnotherEntry(*torrents, *entry)) {
      entry->SetDlFailed(true);
      nothing_to_connect_ = false;
      continue;
    }
    if (!entry->HasFlag(VavoFileEntry::kDirectTransfer) && torrents && trash && !entry->file_hash.IsEmpty() &&
        max_active >= 0 && torrents->GetTorrentCount() < static_cast<size_t>(max_active)) {
      const ByteVector hash = entry->file_hash.ToBytes();
      if (trash->HasDeletedFile(hash) && !torrents->FindTorrent(entry)) {
        const std::unique_ptr<StringSerializable> path = entry->GetPathFmt();
        LogMaskedStrict(kLogCore, "SF[%O]: Found file %O with hash %O in trash, will try to load torrent",
                        &GetLogKey(), path.get(), &hash);
        if (files_controller_->LoadTorrent(entry, TorrentKind::kArchive, 0)) {
          LogMaskedStrict(kLogCore,
                          "SF[%O]: Loaded torrent for file %O with hash %O, file will be moved from trash",
                          &GetLogKey(), path.get(), &hash);
          nothing_to_connect_ = false;
          continue;
        }
      }
    }
    nothing_to_connect_ = false;
    usable = QueueFileOnPeers(std::move(usable), *entry);
  }

  // Connecting may reach back into the peer list (a refused connection, a
  // torrent unloaded): the walk keeps its own copy.
  const std::vector<std::shared_ptr<VavoPeer>> peers = peers_;
  bool refused = false;
  for (auto it = peers.rbegin(); it != peers.rend(); ++it) {
    std::vector<VavoFileEntryRef>& queue = (*it)->GetDownloadRefs();
    if (priority_comparator_) std::stable_sort(queue.begin(), queue.end(), *priority_comparator_);
    if (!ConnectFilesToPeer(*it)) refused = true;
  }
  if (refused) connect_more_peers_task_.Schedule("ConnectMorePeers - not tried to connect");
}

bool BaseTransfer::SharesPathWithAnotherFolder() const {
  const std::shared_ptr<VavoFolderScanner>& scanner = run_context_->folder_scanner();
  return scanner && files_controller_ && scanner->HasNestedFolders(files_controller_->GetVavoPath());
}

std::vector<std::shared_ptr<VavoPeer>> BaseTransfer::UsablePeersShuffled() {
  const int64_t max_files =
      run_context_->main_settings()->peer_max_active_downloads.load(std::memory_order_relaxed) / 3;
  std::vector<std::shared_ptr<VavoPeer>> usable;
  for (const std::shared_ptr<VavoPeer>& peer : peers_) {
    if (peer->GetCurrentAddress().port == 0 || !peers_policy_->IsPeerAllowed(peer->GetPeerID())) continue;
    if (static_cast<int64_t>(peer->GetDownloadRefs().size()) > max_files) continue;
    peer->GetDownloadRefs().clear();
    usable.push_back(peer);
  }
  // The process's rand() seeds the order, so a seeded run repeats it.
  constexpr int kModulus = 2147483647;
  const int seed = std::rand() % kModulus;
  std::minstd_rand0 engine(seed == 0 ? 1 : static_cast<uint32_t>(seed));
  std::shuffle(usable.begin(), usable.end(), engine);
  return usable;
}

std::vector<std::shared_ptr<VavoPeer>> BaseTransfer::QueueFileOnPeers(
    std::vector<std::shared_ptr<VavoPeer>> candidates, VavoFileEntry& entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  for (auto it = candidates.begin(); it != candidates.end();) {
    VavoPeer& peer = **it;
    if (PeerPiecesWanted(peer, entry) == 0) {
      ++it;
      continue;
    }
    const auto short_id = static_cast<unsigned>(peer.GetPeerID().ShortId());
    if (peer.IsDownloading(entry)) {
      const std::unique_ptr<StringSerializable> path = entry.GetPathFmt();
      LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Won't connect file %O, already connected", &GetLogKey(),
                      short_id, path.get());
      ++it;
      continue;
    }
    if (peer.IsBlocked(entry)) {
      const std::unique_ptr<StringSerializable> path = entry.GetPathFmt();
      LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Won't connect file %O, in failed downloads", &GetLogKey(),
                      short_id, path.get());
      // The expiry task runs until this block is gone, then the file is
      // tried again.
      if (std::ranges::find(peers_with_failures_, peer.GetPeerID()) == peers_with_failures_.end())
        peers_with_failures_.push_back(peer.GetPeerID());
      expire_failed_downloads_task_.Schedule("ExpireFailedDownloads");
      ++it;
      continue;
    }
    std::vector<VavoFileEntryRef>& queue = peer.GetDownloadRefs();
    queue.emplace_back(&entry);
    it = queue.size() > kMaxQueuedFilesPerRun ? candidates.erase(it) : it + 1;
  }
  return candidates;
}

uint32_t BaseTransfer::PeerPiecesWanted(const VavoPeer& peer, const VavoFileEntry& entry) const {
  if (!files_controller_ || peer.GetSlotIndex() == -1 || entry.serial == -1) return 0;
  return files_controller_->GetPeerAvailability().GetPeerFileInfo(peer, entry, true);
}

uint64_t BaseTransfer::QueuedBytesOf(const VavoPeer& peer, const VavoFileEntry& entry) const {
  const uint64_t total = entry.total_pieces;
  if (total == 0 || entry.size <= 0) return 0;
  const uint64_t wanted = std::min<uint64_t>(PeerPiecesWanted(peer, entry), total);
  const auto size = static_cast<uint64_t>(entry.size);
  // Split so that no product passes 64 bits: the remainder is below total.
  return size / total * wanted + size % total * wanted / total;
}

}  // namespace zuza
