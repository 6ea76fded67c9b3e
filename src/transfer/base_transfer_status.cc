// BaseTransfer's status text: what the user interfaces and the API show for
// the transfer.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "core/core_sequence.h"
#include "core/vavo_core_listener.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"

namespace zuza {

std::string BaseTransfer::GetStatusText() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!status_text_.empty()) return status_text_;
  if (folder_state_->HasCriticalError()) return "error";
  if (files_controller_ && !files_controller_->IsInitialized()) return "loading";
  if (busy_) return "indexing";
  // "low priority" (bytes to download while the torrent controller's
  // minimum priority is above the transfer's) comes with the torrent
  // controller.
  if (folder_state_->IsPausedBy(FolderState::kAnyPauseReason)) return "paused";
  return std::string();
}

void BaseTransfer::SetStatusText(std::string text) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (text == status_text_) return;
  LogMaskedStrict(kLogCore, "SF[%O]: Update transfer status from '%s' to '%s'", &GetLogKey(),
                  status_text_.c_str(), text.c_str());
  status_text_ = std::move(text);
  listeners_.Notify(&VavoCoreListener::OnTransferStatusChanged, this);
}

TransferStatusCode BaseTransfer::GetTransferStatus() const {
  ZUZA_DCHECK_CORE_LOCKED();
  using Code = TransferStatusCode;
  if (folder_state_->IsStopped()) return Code::kStopped;
  if (folder_state_->IsPausedBy(FolderState::kAnyPauseReason)) return Code::kPaused;
  if (!counters_.ever_connected) return Code::kNeverConnected;
  if (peers_.empty()) return Code::kNoPeers;
  return GetDetailedTransferStatus();
}

TransferStatusCode BaseTransfer::GetDetailedTransferStatus() const {
  ZUZA_DCHECK_CORE_LOCKED();
  using Code = TransferStatusCode;
  const bool has_priority_peers = !priority_peers_.empty();
  const auto stats_of = [this](const VavoPeer& peer) {
    ZUZA_DCHECK_CORE_LOCKED();
    const PeerStats* stats = peer_stats_.Find(peer.GetPeerID());
    return stats ? *stats : PeerStats{};
  };
  if (has_priority_peers && counters_.download_remaining == 0 &&
      std::none_of(peers_.begin(), peers_.end(),
                   [&](const std::shared_ptr<VavoPeer>& peer) { return stats_of(*peer).priority_peer; }))
    return Code::kNoPeers;

  std::optional<Code> code;
  if (counters_.download_remaining != 0) {
    code = Code::kDownloading;
    if (counters_.download_speed == 0 &&
        std::none_of(peers_.rbegin(), peers_.rend(), [&](const std::shared_ptr<VavoPeer>& peer) {
          return peer->IsReachable() && stats_of(*peer).download_potential != 0;
        }))
      code = Code::kNoSource;
  } else if (counters_.download_missing != 0) {
    // Data the folder lacks that no peer holds: never synced while it knows
    // of it.
    code = counters_.download_speed != 0 ? Code::kDownloading : Code::kNoSource;
  }
  const Code uploading = code == Code::kDownloading ? Code::kDownloadingAndUploading : Code::kUploading;
  if (counters_.upload_remaining == 0) return code.value_or(Code::kSynced);
  if (!has_priority_peers) {
    if (counters_.upload_speed > 0) return uploading;
    if (counters_.last_vavo_completed != 0) return code.value_or(Code::kSynced);
  }
  for (const std::shared_ptr<VavoPeer>& peer : peers_) {
    const PeerStats stats = stats_of(*peer);
    const bool needs = has_priority_peers ? stats.priority_peer && stats.own_upload_need != 0
                                          : peer->IsReachable() && stats.upload_need != 0;
    if (needs) return uploading;
  }
  return code.value_or(Code::kSynced);
}

uint32_t BaseTransfer::GetDownloadProgress() const {
  ZUZA_DCHECK_CORE_LOCKED();
  const uint64_t progress = counters_.progress_down;
  const uint64_t current = size_.CurrentSizeOnDisk().GetSize();
  const uint64_t payload = size_.PayloadSizeOnDisk().GetSize();
  const uint64_t selected = size_.SelectedSizeOnPeer().GetSize();
  if (counters_.download_remaining == 0 && counters_.download_missing == 0) return 100;
  if (payload > progress + current) return 0;
  // Bytes are still missing: sizes that say otherwise have not caught up
  // with the files yet, and the folder is not done.
  if (current >= selected) return 99;
  const uint64_t done = progress + current - payload;
  return static_cast<uint32_t>(done * 100 / (done + selected - current));
}

int32_t BaseTransfer::GetUploadProgress() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (counters_.upload_total == 0) return 100;
  return 100 - static_cast<int32_t>(counters_.upload_left * 100 / counters_.upload_total);
}

}  // namespace zuza
