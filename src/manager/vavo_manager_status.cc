// The tick's totals over every transfer and whether the daemon is syncing.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "manager/vavo_manager.h"
#include "core/core_sequence.h"
#include "platform/clock_cache.h"
#include "core/usage_counters.h"
#include "torrent/torrent_controller.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

// How long after the last data served the daemon still counts as syncing.
constexpr int64_t kDataActivitySeconds = 3;

}  // namespace

void VavoManager::UpdateVavoStatus() {
  ZUZA_DCHECK_CORE_LOCKED();
  TransferCounters totals;
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers_) totals.Accumulate(transfer->GetCounters());
  // The device's lifetime totals, not this run's sum.
  totals.down_transferred = static_cast<uint64_t>(GetUsageCounters().GetTotalDownloadBytes());
  totals.up_transferred = static_cast<uint64_t>(GetUsageCounters().GetTotalUploadBytes());
  transfer_totals_ = totals;
  download_speed_.store(totals.download_speed, std::memory_order_seq_cst);
  upload_speed_.store(totals.upload_speed, std::memory_order_seq_cst);

  const int64_t now = CachedNowSeconds.load();
  const bool active = uint64_t{totals.download_speed} + totals.upload_speed != 0 ||
                      torrent_controller_->GetTorrentCount() != 0 ||
                      (last_data_activity_ != 0 && now - last_data_activity_ < kDataActivitySeconds);
  syncing_ = stop_sources_.IsEmpty() && pause_sources_.IsEmpty() && active;
}

}  // namespace zuza
