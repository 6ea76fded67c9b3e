// BaseTransfer's once-a-second work and what it keeps current: speeds and
// transferred bytes, the "indexing" flag, the activity flag, the reported
// error code and the stuck-jobs error; and the device-tag and piece-count
// reactions.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "core/run_context.h"
#include "core/vavo_core_listener.h"
#include "core/core_sequence.h"
#include "discovery/known_hosts.h"
#include "discovery/vavo_discovery.h"
#include "history_reporter/transfer_event_handler.h"
#include "jobs/job_activity_monitor.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer_errors/transfer_error_stuck_jobs.h"

namespace zuza {

void BaseTransfer::ScheduleStateVavoWithPeers() {
  ZUZA_DCHECK_CORE_LOCKED();
  // First, so that a known host's address is a peer before this tick's
  // expiry looks at the table.
  if (discovery_) known_hosts_->ApplyTo(*discovery_);
  if (!folder_state_->IsStopped() && CachedNowSeconds.load() % 600 == 0) {
    for (const std::shared_ptr<VavoPeer>& peer : peers_) {
      if (peer->GetCurrentAddress().port != 0 && peer->GetStateTask())
        peer->GetStateTask()->Schedule("ScheduleStateVavoWithPeers");
    }
  }
  // The files controller has no seconds tick of its own in this build: its
  // periodic work runs from its own scheduled tasks.
  ExpirePeers();
  PruneIncomingPeerWire();
  if (!file_too_large_.IsNull() && !file_too_large_.IsValid()) {
    file_too_large_ = VavoFileEntryRef();
    file_too_large_size_ = 0;
  }
  UpdateBusyFlag();
  if (run_context_->main_settings()->choke_peers.load(std::memory_order_relaxed) != 0)
    UpdateNumberOfActivePeers();
  concurrent_merges_.CheckExpiredRequests();
  folder_state_->Revalidate();
  const VAVO_ERROR code = folder_state_->GetLastErrorCode();
  if (code != last_reported_error_) {
    last_reported_error_ = code;
    listeners_.Notify(&VavoCoreListener::OnTransferError, this, static_cast<int32_t>(code));
  }
  event_handler_->FlushIfIdle();
  if (!IgnoresGlobalPause()) UpdateSpeeds();
  active_ = !folder_state_->HasCriticalError() && folder_state_->CanDownload() &&
            (counters_.upload_speed != 0 || counters_.download_speed != 0 || HasLoadedTorrents());
  CheckStuckJobs();
}

void BaseTransfer::UpdateSpeeds() {
  ZUZA_DCHECK_CORE_LOCKED();
  // The measured rates of the tunnels that carry file data to or from the
  // peers (upload in the low half, download in the high half); 0 without
  // a discovery.
  const uint64_t speeds = discovery_ ? discovery_->GetTransferSpeeds() : 0;
  const auto upload = static_cast<uint32_t>(speeds);
  const auto download = static_cast<uint32_t>(speeds >> 32);
  const SpeedMeter::Counts counted = speed_meter_.Update();
  counters_.down_transferred += counted.first;
  counters_.up_transferred += counted.second;
  const bool changed = upload != counters_.upload_speed || download != counters_.download_speed;
  counters_.upload_speed = upload;
  counters_.download_speed = download;
  if (files_controller_ && files_controller_->IsInitialized() &&
      !files_controller_->IsIterativeFileTransfer()) {
    const uint64_t down_rate = speed_meter_.GetDownSpeed();
    const uint64_t up_rate = speed_meter_.GetUpSpeed();
    counters_.download_eta = down_rate == 0 ? 0 : counters_.download_remaining / down_rate;
    counters_.upload_eta = up_rate == 0 ? 0 : counters_.upload_remaining / up_rate;
  } else {
    counters_.download_eta = 0;
    counters_.upload_eta = 0;
  }
  if (changed) listeners_.Notify(&VavoCoreListener::OnTransferSpeedChanged, this, upload, download);
}

void BaseTransfer::UpdateBusyFlag() {
  ZUZA_DCHECK_CORE_LOCKED();
  const int64_t delay = GetSettings()->Get<int32_t>(kFsIndexingFlagDelay);
  bool busy = false;
  if (files_controller_) {
    // Indexing counts while jobs of it run and its last activity is recent.
    const int64_t now = CachedNowSeconds.load();
    if (now - files_controller_->GetScanStartTime() < delay && files_controller_->indexing_jobs > 0)
      busy = true;
    else
      busy = files_controller_->IsFilesLimitReached();
  }
  if (GetTransferType() == TransferType::kFolder && ShouldPrioritizeInitialIndexing()) busy = true;
  if (busy == busy_) return;
  busy_ = busy;
  listeners_.Notify(&VavoCoreListener::OnTransferBusyChanged, this);
}

bool BaseTransfer::ShouldPrioritizeInitialIndexing() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!files_controller_ || !files_controller_->IsPeriodicScanEnabled()) return false;
  if (!GetSettings()->Get<bool>(kPrioritizeInitialIndexing)) return false;
  const int32_t mode = GetSettings()->Get<int32_t>(kPrioritizeInitialIndexingMode);
  if (mode == 0) return false;
  if (!files_controller_->IsLazyIndexing() && (mode & 4) == 0) return false;
  // The controller's flags, not a scan in flight: the manager's scheduler
  // asks this of folders that are not scanning, to start their pass first.
  if (files_controller_->IsInitialPeriodic() && (mode & 1) != 0) return true;
  return files_controller_->IsPeriodicActive() && (mode & 2) != 0;
}

void BaseTransfer::CheckStuckJobs() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!activity_monitor_) return;
  const StuckJobSets found = activity_monitor_->DetectStuckJobs();
  if (found.stuck.empty() ||
      folder_state_->GetErrorForScope(ErrorScope::kStuckJobs) != VAVO_ERROR::SE_NO_ERROR)
    return;
  folder_state_->SetError(std::make_shared<TransferErrorStuckJobs>(activity_monitor_));
}

void BaseTransfer::ApplyTags(const TagMap& tags) {
  ZUZA_DCHECK_CORE_LOCKED();
  tag_conditions_.CheckTags(tags);
}

void BaseTransfer::OnHavePiecesChanged(VavoFileEntry& entry, std::optional<uint32_t> previous) {
  ZUZA_DCHECK_CORE_LOCKED();
  // Listeners take the previous count with all bits set when it is unknown.
  listeners_.Notify(&VavoCoreListener::OnFilePieceAdded, entry, this, previous.value_or(UINT32_MAX));
  if (previous && size_.UpdateHavePieces(entry, previous))
    listeners_.Notify(&VavoCoreListener::OnTransferSizeChanged, this);
  OnLocalTreeChanged();
  folder_state_->RefreshPieceErrors(entry);
}

}  // namespace zuza
