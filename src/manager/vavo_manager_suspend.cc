// The global stop and pause of every transfer: the manager's stop sources
// and pause sources, with their resume timers.

#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "folder_config/folder_config.h"
#include "manager/vavo_manager.h"
#include "netconfig/network_state.h"
#include "torrent/torrent_controller.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"

namespace zuza {

namespace {

int32_t Code(SuspendState::Source source) {
  return static_cast<int32_t>(source);
}

}  // namespace

void VavoManager::UpdateTransfersAllowed() {
  transfers_allowed_.store(stop_sources_.IsEmpty(), std::memory_order_release);
}

void VavoManager::Stop(SuspendState::Source source, int32_t resume_timer) {
  CoreLock lock;
  LogMaskedStrict(kLogCore, "stop transfers %d", Code(source));
  stop_sources_.Add(Code(source), resume_timer,
                    [this](int32_t expired) { StartTransfers(static_cast<SuspendState::Source>(expired)); });
  UpdateTransfersAllowed();
  GetTorrentController().UnloadAll();
  // The configurations in use outlive the folders' release of them until
  // the state file is saved.
  FolderConfig::PinAll();
  // A copy: a transfer's stop may reach listeners that change the list.
  const std::vector<std::shared_ptr<BaseTransfer>> transfers = transfers_;
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers) transfer->Stop(false);
}

void VavoManager::StartTransfers(SuspendState::Source source) {
  CoreLock lock;
  LogMaskedStrict(kLogCore, "start transfers %d", Code(source));
  stop_sources_.Remove(Code(source));
  UpdateTransfersAllowed();
  if (!stop_sources_.IsEmpty()) return;
  const NetworkState& network = NetworkState::GetCurrent();
  const std::vector<std::shared_ptr<BaseTransfer>> transfers = transfers_;
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers) {
    if (transfer->IsNetworkAllowed(static_cast<int32_t>(network.type), network.ssid)) {
      transfer->Start(false);
    } else {
      LogMaskedStrict(kLogCore,
                      "Start transfers: transfer %Lu is not allowed in current network (type:%d ssid:%s)",
                      static_cast<unsigned long long>(transfer->GetId()), static_cast<int32_t>(network.type),
                      network.ssid.c_str());
    }
  }
}

void VavoManager::Pause(SuspendState::Source source, int32_t resume_timer) {
  CoreLock lock;
  LogMaskedStrict(kLogCore, "paused: %d", Code(source));
  const bool was_paused = !pause_sources_.IsEmpty();
  pause_sources_.Add(Code(source), resume_timer,
                     [this](int32_t expired) { SetResumed(static_cast<SuspendState::Source>(expired)); });
  if (was_paused) return;
  GetCoreListenerList().Notify(&VavoCoreListener::OnVavoPaused);
  const std::vector<std::shared_ptr<BaseTransfer>> transfers = transfers_;
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers) {
    // A folder waiting for its removal finishes it while the daemon rests.
    if (!transfer->IsPendingDelete()) transfer->Pause(FolderState::kPausedGlobal, "");
  }
}

void VavoManager::SetResumed(SuspendState::Source source) {
  CoreLock lock;
  LogMaskedStrict(kLogCore, "resumed: %d", Code(source));
  pause_sources_.Remove(Code(source));
  if (!pause_sources_.IsEmpty()) return;
  const std::vector<std::shared_ptr<BaseTransfer>> transfers = transfers_;
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers)
    transfer->Unpause(FolderState::kPausedGlobal);
  GetCoreListenerList().Notify(&VavoCoreListener::OnVavoResumed);
}

}  // namespace zuza
