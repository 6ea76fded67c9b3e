// The folder scan scheduler: which folders start their periodic scan this
// second. Scans compete for the disks, so unless "parallel_indexing" is on
// they run one at a time, the folder due earliest first; a folder still
// waiting for its first pass after periodic scanning was switched on may
// jump the queue.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/run_context.h"
#include "core/core_sequence.h"
#include "files_controller/vavo_files_controller.h"
#include "manager/vavo_manager.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

struct ScheduledFolder {
  BaseTransfer* transfer;
  VavoFilesController* controller;
};

bool IsIdle(const VavoFilesController& controller) {
  return !controller.IsPeriodicScanRunning() && !controller.IsScanRequestPending();
}

}  // namespace

void VavoManager::RunIndexingSchedule() {
  ZUZA_DCHECK_CORE_LOCKED();
  std::vector<ScheduledFolder> folders;
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers_) {
    VavoFilesController* controller = transfer->GetFilesController().get();
    // A controller still loading its tree has nothing a scan could be
    // compared with: it joins once loaded.
    if (!controller || !controller->IsInitialized() ||
        controller->GetAccessError(false) != VAVO_ERROR::SE_NO_ERROR || !controller->IsPeriodicScanEnabled())
      continue;
    folders.push_back({transfer.get(), controller});
  }
  if (folders.empty()) return;
  const TransferSettings& settings = *run_context_->settings();
  const int64_t now = CachedNowSeconds.load();

  if (settings.Get<bool>(kParallelIndexing)) {
    for (const ScheduledFolder& folder : folders) {
      if (IsIdle(*folder.controller) && folder.controller->GetNextPeriodicScanTime() <= now)
        folder.controller->StartPeriodicScan(false);
    }
    return;
  }

  const bool force_initial = settings.Get<bool>(kForceStartInitialIndexing);
  bool busy = false;
  int64_t earliest = now;
  VavoFilesController* candidate = nullptr;
  for (const ScheduledFolder& folder : folders) {
    VavoFilesController& controller = *folder.controller;
    const int64_t next = controller.GetNextPeriodicScanTime();
    bool folder_busy = busy || !IsIdle(controller);
    if (IsIdle(controller) && folder.transfer->ShouldPrioritizeInitialIndexing()) {
      controller.StartPeriodicScan(false);
      folder_busy = true;
    }
    if (next < earliest) {
      candidate = &controller;
      earliest = next;
    }
    busy = folder_busy;
    if (IsIdle(controller) && force_initial && controller.IsInitialPeriodic()) {
      controller.StartPeriodicScan(false);
      busy = true;
    }
  }
  if (candidate && !busy && CachedNowSeconds.load() >= earliest) candidate->StartPeriodicScan(false);
}

}  // namespace zuza
