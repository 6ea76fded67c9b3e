// The tick's totals over every transfer and whether the daemon is syncing.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "statistics/usage_counters.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

// How long after the last data served the daemon still counts as syncing.
constexpr int64_t kDataActivitySeconds = 3;

// Adds one transfer's counters into the totals. The progress and upload
// totals stay 0: they mean nothing summed.
void AddTransferCounters(TransferCounters& total, const TransferCounters& source) {
  total.download_remaining += source.download_remaining;
  total.upload_remaining += source.upload_remaining;
  total.download_speed += source.download_speed;
  total.upload_speed += source.upload_speed;
  total.download_eta = std::max(total.download_eta, source.download_eta);
  total.upload_eta = std::max(total.upload_eta, source.upload_eta);
  total.down_transferred += source.down_transferred;
  total.up_transferred += source.up_transferred;
  total.files_downloaded += source.files_downloaded;
  total.disconnects += source.disconnects;
  total.last_vavo_completed = std::max(total.last_vavo_completed, source.last_vavo_completed);
  total.ever_connected = total.ever_connected || source.ever_connected;
  total.connected_peers += source.connected_peers;
  total.synced_peers += source.synced_peers;
}

}  // namespace

void VavoManager::UpdateVavoStatus() {
  TransferCounters totals;
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers_)
    AddTransferCounters(totals, transfer->GetCounters());
  // The device's lifetime totals, not this run's sum.
  totals.down_transferred = UsageCounters::GetTotalDownloadBytes();
  totals.up_transferred = UsageCounters::GetTotalUploadBytes();
  transfer_totals_ = totals;
  download_speed_.store(totals.download_speed, std::memory_order_seq_cst);
  upload_speed_.store(totals.upload_speed, std::memory_order_seq_cst);

  const int64_t now = CachedNowSeconds.load();
  // A loaded torrent in the torrent controller counts as activity too once
  // that controller exists.
  const bool active = uint64_t{totals.download_speed} + totals.upload_speed != 0 ||
                      (last_data_activity_ != 0 && now - last_data_activity_ < kDataActivitySeconds);
  syncing_ = stop_sources_.IsEmpty() && pause_sources_.IsEmpty() && active;
}

}  // namespace zuza
