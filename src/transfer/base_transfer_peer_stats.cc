// BaseTransfer's statistics pass over its peers: what each peer and this
// device can still give each other, the folder's outstanding amounts and
// size counters; and the traffic counters the torrents feed.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/log.h"
#include "core/core_sequence.h"
#include "core/usage_counters.h"
#include "core/vavo_core_listener.h"
#include "entries/availability_info.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/files_availability.h"
#include "history/peer_event_sink.h"
#include "platform/clock_cache.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/peer_stats.h"
#include "transfer/transfer_counters.h"
#include "transfer/transfer_host.h"

namespace zuza {

namespace {

// A file whose content the folder keeps in step with its peers.
bool RequiresData(const VavoFileEntry& entry) {
  return entry.HasContent() && entry.total_pieces != 0 && entry.IsWantedForDownload() &&
         entry.IsCreated(true);
}

// The bytes of the entry that the pieces stand for; 128-bit so that a
// large file's product cannot wrap.
uint64_t PiecesShareOf(const VavoFileEntry& entry, uint32_t pieces) {
  return static_cast<uint64_t>(static_cast<unsigned __int128>(entry.size) * pieces / entry.total_pieces);
}

// What the local copy still lacks of the entry: its size less the share of
// the pieces it has.
uint64_t MissingBytesOf(const VavoFileEntry& entry) {
  return entry.size - PiecesShareOf(entry, std::min(entry.have_pieces, entry.total_pieces));
}

bool IsOwnedLocally(const VavoFileEntry& entry) {
  return PeerIdOrLocal(entry.owner) == GetLocalPeerId();
}


// Whether a status is one of data on its way: downloading, uploading or both.
bool MovesData(TransferStatusCode code) {
  return code == TransferStatusCode::kDownloading || code == TransferStatusCode::kUploading ||
         code == TransferStatusCode::kDownloadingAndUploading;
}

// The figures of a pass, activity and flags aside.
bool SameFigures(const PeerStats& a, const PeerStats& b) {
  return a.upload_need == b.upload_need && a.own_upload_need == b.own_upload_need &&
         a.download_potential == b.download_potential && a.files_to_give == b.files_to_give &&
         a.files_to_take == b.files_to_take && a.files_in_sync == b.files_in_sync &&
         a.bytes_in_sync == b.bytes_in_sync;
}

using PeerRecords = decltype(PeerStatsTable::peers);

// What the pass changed of the peer records: the set of peers the passes
// met, and the figures (a peer without a record counts as all zero).
struct PeerRecordChanges {
  bool peers = false;
  bool figures = false;
};

PeerRecordChanges ComparePeerRecords(const PeerRecords& before, const PeerRecords& after) {
  PeerRecordChanges changes;
  const PeerStats none;
  size_t counted_before = 0;
  for (const auto& [id, stats] : before) {
    if (stats.counted) ++counted_before;
    if (!after.contains(id) && !SameFigures(stats, none)) changes.figures = true;
  }
  if (counted_before != after.size()) changes.peers = true;
  for (const auto& [id, stats] : after) {
    const auto previous = before.find(id);
    if (previous == before.end() || !previous->second.counted) changes.peers = true;
    if (!SameFigures(previous == before.end() ? none : previous->second, stats)) changes.figures = true;
  }
  return changes;
}

}  // namespace

void BaseTransfer::UpdatePeersStat() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!files_controller_ || !files_controller_->IsInitialized()) return;
  VavoFileEntryTree& tree = files_controller_->GetTree();
  const ByteVector root_hash = tree.GetTreeHash();
  LogMaskedStrict(kLogCore, "SF[%O]: UpdatePeersStat", &GetLogKey());
  // Compared with the code after the pass, for the data-transfer
  // notifications.
  const TransferStatusCode status_before = GetTransferStatus();
  // The figures the pass may change, compared after it for the traffic
  // and peers notifications.
  const uint64_t upload_before = counters_.upload_remaining;
  const uint64_t download_before = counters_.download_remaining;
  const uint32_t active_before = peer_stats_.active_peers;

  const bool has_priority_peers = !priority_peers_.empty();
  bool all_in_sync = true;
  // Records of peers the transfer no longer has go; the others keep only
  // their activity.
  auto previous_records = std::move(peer_stats_.peers);
  peer_stats_.peers.clear();
  for (const std::shared_ptr<VavoPeer>& peer : peers_) {
    PeerStats& stats = peer_stats_.For(peer->GetPeerID());
    stats.counted = true;
    const auto previous = previous_records.find(peer->GetPeerID().bytes());
    if (previous != previous_records.end()) {
      stats.active = previous->second.active;
    }
    stats.priority_peer = std::find(priority_peers_.begin(), priority_peers_.end(), peer->GetPeerID()) !=
                          priority_peers_.end();
    if (peer->IsReachable() && peer->GetMergedRootHash() != root_hash) all_in_sync = false;
  }
  // Files no peer can supply are collected only when every reachable peer
  // has seen the current tree: before that a source may still turn up.
  folder_state_->BeginNoSourceRebuild(all_in_sync);

  FilesAvailability& table = files_controller_->GetPeerAvailability();
  FolderSizeStats size;
  uint64_t download_outstanding = 0;
  uint64_t download_missing = 0;
  AvailabilityInfo::ForEachEntry(tree, [&](VavoFileEntry& entry) {
    ZUZA_DCHECK_CORE_LOCKED();
    bool held_in_sync = false;
    if (RequiresData(entry)) {
      const bool present = entry.IsPresentLocally(true);
      bool some_peer_gives = false;
      for (const std::shared_ptr<VavoPeer>& peer : peers_) {
        // A peer without a place in the availability table has reported
        // nothing of any file.
        if (peer->GetSlotIndex() < 0) continue;
        PeerStats& stats = peer_stats_.For(peer->GetPeerID());
        const uint32_t they_give = table.GetPeerFileInfo(*peer, entry, false);
        const uint32_t we_give = table.GetPeerPartialInfo(*peer, entry);
        if (they_give > 0) {
          some_peer_gives = true;
          ++stats.files_to_take;
          if (!present) stats.download_potential += PiecesShareOf(entry, they_give);
        }
        if (we_give > 0) {
          ++stats.files_to_give;
          const uint64_t share = PiecesShareOf(entry, we_give);
          stats.upload_need += share;
          if (IsOwnedLocally(entry)) stats.own_upload_need += share;
        }
        if (they_give == 0 && we_give == 0 && table.PeerHasWholeFile(*peer, entry)) {
          ++stats.files_in_sync;
          stats.bytes_in_sync += entry.size;
          if (!has_priority_peers || stats.priority_peer) held_in_sync = true;
        }
        stats.root_hash_at_stats = root_hash;
      }
      const uint64_t missing = MissingBytesOf(entry);
      download_missing += missing;
      if (some_peer_gives) {
        download_outstanding += missing;
      } else if (all_in_sync && entry.IsIncomplete()) {
        folder_state_->AddNoSourceEntry(entry);
      }
    }
    size.AddEntry(entry, false, held_in_sync);
  });

  folder_state_->FinishNoSourceRebuild();
  const bool size_changed = size.CurrentSizeOnDisk().GetSize() != size_.CurrentSizeOnDisk().GetSize();
  size_ = size;
  if (size_changed) {
    OnLocalTreeChanged();
    listeners_.Notify(&VavoCoreListener::OnTransferSizeChanged, this);
  }
  // The core listeners have no file-count notification: a changed count
  // is read from the size statistics by whoever asks.

  counters_.download_remaining = download_outstanding;
  counters_.download_missing = download_missing;
  if (download_outstanding == 0) counters_.progress_down = 0;

  const int64_t wall_now = CachedWallClockSeconds.load(std::memory_order_relaxed);
  uint64_t upload_outstanding = 0;
  uint64_t server_outstanding = 0;
  uint64_t priority_total = 0;
  peer_stats_.active_peers = 0;
  int64_t last_idle = 0;
  for (const std::shared_ptr<VavoPeer>& peer : peers_) {
    PeerStats& stats = peer_stats_.For(peer->GetPeerID());
    peer->SetDifferences(stats.download_potential, stats.upload_need);
    // A server away still waits for its data.
    if (peer->IsServer()) server_outstanding += stats.upload_need;
    if (peer->IsReachable()) {
      upload_outstanding += stats.upload_need;
      if (stats.priority_peer) priority_total += stats.own_upload_need;
      if (stats.upload_need != 0 || stats.download_potential != 0) {
        stats.active = true;
        ++peer_stats_.active_peers;
      } else if (stats.active) {
        stats.active = false;
        peer->SetIdleSince(wall_now);
        PeerEventSink* events = GetPeerEventSink();
        if (events && !IgnoresGlobalPause()) events->OnVavoFinishedWithPeer(peer->GetPeerID(), this);
      } else if (peer->GetIdleSince() == 0) {
        peer->SetIdleSince(wall_now);
      }
      LogMaskedStrict(kLogCore, "SF[%O] [%04X]: up:%Lu down:%Lu", &GetLogKey(),
                      unsigned{peer->GetPeerID().ShortId()},
                      static_cast<unsigned long long>(stats.upload_need),
                      static_cast<unsigned long long>(stats.download_potential));
    } else if (stats.priority_peer) {
      // A priority peer is waited for while it is away: what it lacks
      // still counts.
      upload_outstanding += stats.upload_need;
      priority_total += stats.own_upload_need;
    }
    last_idle = std::max(last_idle, peer->GetIdleSince());
  }
  peer_stats_.last_idle_time = last_idle;

  if (upload_outstanding != counters_.upload_remaining) {
    counters_.upload_remaining = upload_outstanding;
    const uint64_t remaining = has_priority_peers ? priority_total : upload_outstanding;
    const uint64_t previous = counters_.upload_left;
    if (remaining > previous) counters_.upload_total += remaining - previous;
    if (remaining == 0) counters_.upload_total = 0;
    counters_.upload_left = remaining;
    // The core listeners have no priority-peers-synced notification; the
    // upload percentage shows the priority peers' share reaching 100.
  }
  const uint64_t server_before = server_upload_remaining_;
  server_upload_remaining_ = server_outstanding;
  if (server_before != 0 && server_outstanding == 0 && !servers_.empty()) {
    listeners_.Notify(&VavoCoreListener::OnUploadFinished, this);
  }
  if (counters_.upload_remaining != upload_before || counters_.download_remaining != download_before) {
    listeners_.Notify(&VavoCoreListener::OnTransferTraffic, this, counters_.upload_remaining,
                      counters_.download_remaining);
  }
  const PeerRecordChanges changes = ComparePeerRecords(previous_records, peer_stats_.peers);
  if (changes.peers || peer_stats_.active_peers != active_before) {
    listeners_.Notify(&VavoCoreListener::OnTransferPeersChanged, this);
  }
  if (changes.figures) listeners_.Notify(&VavoCoreListener::OnTransferStatsChanged, this);
  // The core listeners have no tree-changed notification; the web UI and
  // the API read the tree when they are asked.
  const TransferStatusCode status_after = GetTransferStatus();
  if (status_after != status_before) {
    const bool moved_before = MovesData(status_before);
    const bool moves_now = MovesData(status_after);
    if (moves_now && !moved_before) listeners_.Notify(&VavoCoreListener::OnDataTransferStarted, this);
    if (moved_before && !moves_now) listeners_.Notify(&VavoCoreListener::OnDataTransferFinished, this);
  }

  LogMaskedStrict(kLogCore, "SF[%O]: up_diff:%Lu down_diff:%Lu up_speed:%u down_speed:%u", &GetLogKey(),
                  static_cast<unsigned long long>(counters_.upload_remaining),
                  static_cast<unsigned long long>(counters_.download_remaining), counters_.upload_speed,
                  counters_.download_speed);
}

void BaseTransfer::CountMissingData(const VavoFileEntry& entry) {
  if (!files_controller_ || !files_controller_->IsInitialized() || !RequiresData(entry)) return;
  const uint64_t missing = MissingBytesOf(entry);
  if (missing == 0) return;
  // At least, not plus: the same file may be told of again before the next
  // pass, or be counted by the last one already.
  counters_.download_missing = std::max(counters_.download_missing, missing);
  const FilesAvailability& table = files_controller_->GetPeerAvailability();
  const bool present = entry.IsPresentLocally(true);
  for (const std::shared_ptr<VavoPeer>& peer : peers_) {
    if (peer->GetSlotIndex() < 0) continue;
    const uint32_t they_give = table.GetPeerFileInfo(*peer, entry, false);
    if (they_give == 0) continue;
    counters_.download_remaining = std::max(counters_.download_remaining, missing);
    // The status asks the giving peers' figures whether a source is online.
    if (present) continue;
    uint64_t& potential = peer_stats_.For(peer->GetPeerID()).download_potential;
    potential = std::max(potential, PiecesShareOf(entry, they_give));
  }
}

void BaseTransfer::OnBytesSent(uint64_t bytes) {
  GetUsageCounters().AddUploadBytes(bytes);
  speed_meter_.Add(0, bytes);
}

void BaseTransfer::OnBytesReceived(uint64_t bytes) {
  GetUsageCounters().AddDownloadBytes(bytes);
  speed_meter_.Add(bytes, 0);
}

}  // namespace zuza
