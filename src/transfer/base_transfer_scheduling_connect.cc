// BaseTransfer's connection of queued files to one peer: the limits that
// hold a peer back, the torrent kind a download loads, and, with a transfer
// priority, the preemption of downloads that sort below the best queued
// file.
//
// Threads: the core message thread, under the core lock.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/log.h"
#include "core/run_context.h"
#include "discovery/vavo_discovery.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/torrent_controller_interface.h"
#include "settings/setting_ids.h"
#include "torrent/base_torrent_file.h"
#include "torrent/direct_torrent.h"
#include "torrent/torrent_file.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"

namespace zuza {

namespace {

// Peers of 2.5.x and older cannot take direct torrents.
constexpr uint32_t kLastVersionWithoutDirect = 0x0205FFFF;
// Without a measured speed, files up to this size go direct.
constexpr int64_t kDirectSizeWithoutSpeed = 0x100000;

}  // namespace

size_t BaseTransfer::ConnectBatchLimit(SettingsView settings) {
  const int64_t max_active = settings->peer_max_active_downloads.load(std::memory_order_relaxed);
  return max_active >= 100 ? static_cast<size_t>(max_active / 10) : 10;
}

TorrentKind BaseTransfer::ChooseTorrentKind(const VavoFileEntry& entry, const VavoPeer& peer) const {
  // No file-system bridge, local or cloud, has a rule of its own for direct
  // torrents.
  const std::shared_ptr<TransferSettings>& settings = GetSettings();
  if (peer.GetVersion() <= kLastVersionWithoutDirect || !settings->Get<bool>(kDirectTorrentEnabled) ||
      settings->Get<bool>(kTransferJobVerifyDownloadedFiles) || entry.type != EntryType::kFile ||
      entry.size >
          run_context_->main_settings()->direct_torrent_max_file_size.load(std::memory_order_relaxed) ||
      entry.HasFlag(VavoFileEntry::kDirectTransfer) || (entry.HasContent() && entry.have_pieces > 0)) {
    return TorrentKind::kTorrentFile;
  }
  // The availability table keeps no versions of what a peer holds, so the
  // entry's version is not weighed against the peer's here.
  const uint64_t speed = peer.GetSpeedMeter().GetDownSpeed();
  const bool direct = speed == 0 ? entry.size <= kDirectSizeWithoutSpeed : static_cast<uint64_t>(entry.size) < speed;
  return direct ? TorrentKind::kDirect : TorrentKind::kTorrentFile;
}

std::vector<VavoFileEntryRef> BaseTransfer::PreemptLowerPriority(VavoPeer& peer, const VavoFileEntryRef& best) {
  std::vector<VavoFileEntryRef> preempted;
  const std::shared_ptr<TorrentControllerInterface> torrents = run_context_->torrent_controller();
  if (!priority_comparator_ || !torrents) return preempted;
  // The set changes below: the walk goes over a copy, in index order.
  const VavoPeer::DownloadingFiles downloading = peer.GetDownloading();
  for (const auto& [index, ref] : downloading) {
    if (ref == best) continue;
    VavoFileEntry* file = ref.Resolve();
    BaseTorrentFile* torrent = file ? torrents->FindTorrent(file) : nullptr;
    // A direct torrent holds the whole file in memory: it always finishes.
    if (!torrent || torrent->GetKind() == TorrentKind::kDirect) continue;
    if (!(*priority_comparator_)(ref, best)) break;
    torrents->RemoveTorrent(file, "Need to download torrent with higher priority");
    const uint64_t bytes = QueuedBytesOf(peer, *file);
    peer.SetBytesQueued(peer.GetBytesQueued() - std::min(peer.GetBytesQueued(), bytes));
    peer.RemoveFromDownloading(index);
    preempted.push_back(ref);
  }
  return preempted;
}

bool BaseTransfer::ConnectFilesToPeer(const std::shared_ptr<VavoPeer>& peer_ptr) {
  VavoPeer& peer = *peer_ptr;
  if (peer.GetCurrentAddress().port == 0 || peer.IsChoked() || !folder_state_->CanDownload()) return true;
  if (peer.GetDownloadRefs().empty() || !files_controller_ || !files_controller_->IsInitialized()) return true;
  const std::shared_ptr<TorrentControllerInterface> torrents = run_context_->torrent_controller();
  // Connections go through the folder's discovery; none before it starts.
  if (!torrents || !discovery_) return true;
  const int32_t max_active =
      run_context_->main_settings()->max_active_downloads.load(std::memory_order_relaxed);
  if (max_active < 0 || torrents->GetTorrentCount() >= static_cast<size_t>(max_active)) return true;
  if (priority_ < torrents->GetMaxPriority()) return true;
  const int32_t memory_limit = GetSettings()->Get<int32_t>(kDirectTorrentMemLimit);
  if (direct_torrent_memory() > static_cast<uint64_t>(std::max(memory_limit, 0))) return true;

  uint64_t queued = 0;
  for (const auto& [index, ref] : peer.GetDownloading()) {
    if (const VavoFileEntry* file = ref.Resolve()) queued += QueuedBytesOf(peer, *file);
  }
  peer.SetBytesQueued(queued);
  peer.UpdateQueueLimit(0);
  const size_t batch = ConnectBatchLimit(run_context_->main_settings());

  std::vector<VavoFileEntryRef> queue = std::move(peer.GetDownloadRefs());
  peer.GetDownloadRefs().clear();
  if (priority_comparator_ && peer.GetDownloadingCount() > 0 && !queue.empty()) {
    const VavoFileEntryRef best = queue.back();
    for (const VavoFileEntryRef& ref : PreemptLowerPriority(peer, best))
      queue.insert(std::upper_bound(queue.begin(), queue.end(), ref, *priority_comparator_), ref);
  }

  const auto short_id = static_cast<unsigned>(peer.GetPeerID().ShortId());
  size_t connected = 0;
  bool refused = false;
  while (!queue.empty()) {
    // With a transfer priority a peer downloads one file at a time.
    if (priority_comparator_ && peer.GetDownloadingCount() > 0) break;
    if (!peer.CanStartDownload()) break;
    const size_t active = torrents->CountActiveDownloads();
    if (active >= static_cast<size_t>(max_active)) {
      LogMaskedStrict(kLogCore, "SF[%O]: skipping load torrent  - max number of downloads reached (%d/%d)",
                      &GetLogKey(), static_cast<int32_t>(active), max_active);
      break;
    }
    const VavoFileEntryRef ref = queue.back();
    queue.pop_back();
    VavoFileEntry* file = ref.Resolve();
    if (!file || file->IsPresentLocally(true) || !file->IsIncomplete() || file->HasFlag(VavoFileEntry::kDlFailed) ||
        PeerPiecesWanted(peer, *file) == 0) {
      continue;
    }
    BaseTorrentFile* torrent = torrents->FindTorrent(file);
    if (torrent && !torrent->WantsConnections()) {
      connect_more_peers_task_.Schedule("wannable torrent doesn't want connections");
      if (priority_comparator_) break;
      continue;
    }
    if (!torrent) {
      const TorrentKind kind = ChooseTorrentKind(*file, peer);
      // Direct downloads are only chosen from peers that take the newer form.
      torrent = files_controller_->LoadTorrent(file, kind, kind == TorrentKind::kDirect ? kLoadDirectV2 : 0);
      if (!torrent) {
        connect_more_peers_task_.Schedule("LoadTorrent failed");
        continue;
      }
      if (torrent->GetKind() == TorrentKind::kTorrentFile) {
        if (auto* ordinary = dynamic_cast<TorrentFile*>(torrent)) ordinary->peers_policy = peers_policy_;
      }
    }
    if (torrent->HasError()) continue;
    const std::unique_ptr<StringSerializable> path = file->GetPathFmt();
    LogMaskedStrict(kLogCore, "SF[%O] [%04X]: Going to connect to peer %A for file %O", &GetLogKey(),
                    short_id, &peer.GetCurrentAddress(), path.get());
    if (torrent->ConnectPeer(peer_ptr, *discovery_)) {
      refused = false;
      peer.AddToDownloading(*file);
      peer.SetBytesQueued(peer.GetBytesQueued() + QueuedBytesOf(peer, *file));
      if (++connected >= batch || priority_comparator_) break;
    } else {
      LogMaskedStrict(kLogCore, "SF[%O] [%04X]: connection refused", &GetLogKey(), short_id);
      refused = true;
    }
  }

  // What was queued meanwhile goes after the rest; with nothing queued the
  // rest is handed back whole, not copied.
  std::vector<VavoFileEntryRef>& current = peer.GetDownloadRefs();
  if (current.empty()) {
    current = std::move(queue);
  } else {
    current.insert(current.begin(), queue.begin(), queue.end());
  }
  LogMaskedStrict(kLogCore,
                  "SF[%O] [%04X]: connect files to peer, queue:%Lu dowloading:%Lu/%Lu limit:%Lu speed:%Lu",
                  &GetLogKey(), short_id, static_cast<uint64_t>(current.size()),
                  static_cast<uint64_t>(peer.GetDownloadingCount()), peer.GetBytesQueued(),
                  peer.GetQueueLimit(), peer.GetSpeedMeter().GetDownSpeed());
  return !refused;
}

}  // namespace zuza
