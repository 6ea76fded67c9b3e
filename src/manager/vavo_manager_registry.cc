// The manager's registry of transfers: registration, lookups, removal, and
// the small services beside it (event counter, state save, quit, scripts,
// the connection pool).

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/path_text.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "core/shutdown_message.h"
#include "files/path_lookup.h"
#include "manager/vavo_manager.h"
#include "net/connection_pool.h"
#include "platform/clock_cache.h"
#include "scripts/execute_script_job.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/base_transfer.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

bool HigherPriority(const BaseTransfer* a, const BaseTransfer* b) {
  return a->GetPriority() > b->GetPriority();
}

void SortByPriority(std::vector<BaseTransfer*>* list) {
  std::sort(list->begin(), list->end(), HigherPriority);
}

template <typename List>
auto FindIn(const List& list, BaseTransfer* transfer) {
  return std::find_if(list.begin(), list.end(),
                      [transfer](const auto& entry) { return &*entry == transfer; });
}

}  // namespace

bool VavoManager::RegisterTransfer(std::shared_ptr<BaseTransfer> transfer) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!transfer || FindIn(transfers_, transfer.get()) != transfers_.end()) return false;
  BaseTransfer* added = transfer.get();
  history_reporter_->AddTransferHandler(&added->GetEventHandler());
  transfers_.push_back(std::move(transfer));
  std::sort(transfers_.begin(), transfers_.end(),
            [](const std::shared_ptr<BaseTransfer>& a, const std::shared_ptr<BaseTransfer>& b) {
              return HigherPriority(a.get(), b.get());
            });
  GetCoreListenerList().Notify(&VavoCoreListener::OnTransferAdded, added);
  return true;
}

void VavoManager::RegisterVavoFolder(std::shared_ptr<BaseTransfer> folder) {
  ZUZA_DCHECK_CORE_LOCKED();
  BaseTransfer* added = folder.get();
  if (!RegisterTransfer(std::move(folder))) return;
  sync_folders_.push_back(added);
  SortByPriority(&sync_folders_);
  GetCoreListenerList().NotifyEach([added](const CoreListenerEntry& entry) {
    ZUZA_DCHECK_CORE_LOCKED();
    added->AddListener(entry);
    entry.listener->OnVavoFolderRegistered(added);
  });
}

void VavoManager::RegisterServiceFolder(std::shared_ptr<BaseTransfer> folder) {
  CoreLock lock;
  BaseTransfer* added = folder.get();
  if (!RegisterTransfer(std::move(folder))) return;
  sync_folders_.push_back(added);
  SortByPriority(&sync_folders_);
  GetCoreListenerList().Notify(&VavoCoreListener::OnServiceFolderAdded, added);
}

bool VavoManager::RegisterTransferJob(std::shared_ptr<BaseTransfer> job) {
  ZUZA_DCHECK_CORE_LOCKED();
  BaseTransfer* added = job.get();
  if (!RegisterTransfer(std::move(job))) return false;
  if (auto* transfer_job = dynamic_cast<TransferJob*>(added)) transfer_job->SetScriptLauncher(script_launcher_);
  transfer_jobs_.push_back(added);
  SortByPriority(&transfer_jobs_);
  return true;
}

BaseTransfer* VavoManager::FindTransferById(uint64_t id) const {
  ZUZA_DCHECK_CORE_LOCKED();
  return folder_views_.FindById(id);
}

bool VavoManager::HasTransferWithId(uint64_t folder_id) const {
  CoreLock lock;
  return FindTransferById(folder_id) != nullptr;
}

BaseTransfer* VavoManager::FindFolderById(uint64_t id, size_t* index) const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (size_t i = 0; i < sync_folders_.size(); ++i) {
    if (sync_folders_[i]->GetId() != id) continue;
    if (index) *index = i;
    return sync_folders_[i];
  }
  return nullptr;
}

BaseTransfer* VavoManager::FindFolderByPath(std::string_view path) const {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::string canonical = CanonicalizePath(std::string(path));
  for (BaseTransfer* folder : sync_folders_) {
    if (folder->GetPath() == canonical) return folder;
  }
  return nullptr;
}

BaseTransfer* VavoManager::FindFolderByShareId(std::span<const uint8_t> share_id) const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (BaseTransfer* folder : sync_folders_) {
    if (!folder->IsInProcessCopy() && folder->HasShareId(share_id)) return folder;
  }
  return nullptr;
}

BaseTransfer* VavoManager::FindTransferByShareId(std::span<const uint8_t> share_id) const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers_) {
    if (!transfer->IsInProcessCopy() && transfer->HasShareId(share_id)) return transfer.get();
  }
  return nullptr;
}

bool VavoManager::HasFolderWithShareId(std::span<const uint8_t> share_id) const {
  ZUZA_DCHECK_CORE_LOCKED();
  return std::any_of(sync_folders_.begin(), sync_folders_.end(),
                     [share_id](const BaseTransfer* folder) { return folder->HasShareId(share_id); });
}

BaseTransfer* VavoManager::FindFolderContainingPath(std::string_view path) const {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::string text(path);
  for (BaseTransfer* folder : sync_folders_) {
    if (folder->GetFilesController() && IsPathUnder(folder->GetPath(), text)) return folder;
  }
  return nullptr;
}

bool VavoManager::EraseFolder(BaseTransfer* transfer, bool from_all_devices, bool delete_files) {
  CoreLock lock;
  const auto registered = FindIn(transfers_, transfer);
  if (!LOG_ASSERT(registered != transfers_.end())) return false;
  const auto folder = FindIn(sync_folders_, transfer);
  const bool was_folder = folder != sync_folders_.end();
  if (was_folder) sync_folders_.erase(folder);
  if (!transfer->Remove(from_all_devices, delete_files)) {
    if (was_folder) {
      sync_folders_.push_back(transfer);
      SortByPriority(&sync_folders_);
    }
    ScheduleSaveState();
    return false;
  }
  // The reporter lets go of the events log before the transfer can go.
  history_reporter_->RemoveTransferHandler(&transfer->GetEventHandler());
  const auto job = FindIn(transfer_jobs_, transfer);
  if (job != transfer_jobs_.end()) transfer_jobs_.erase(job);
  // The removal's listeners may have changed the list: look it up again.
  const auto entry = FindIn(transfers_, transfer);
  if (entry != transfers_.end()) {
    const std::shared_ptr<BaseTransfer> owned = std::move(*entry);
    transfers_.erase(entry);
  }
  ScheduleSaveState();
  return true;
}

bool VavoManager::RemoveFolder(BaseTransfer* transfer, bool from_all_devices, bool delete_files) {
  CoreLock lock;
  if (FindIn(sync_folders_, transfer) == sync_folders_.end()) return false;
  RemoveFolderAccessRequests(transfer);
  return EraseFolder(transfer, from_all_devices, delete_files);
}

bool VavoManager::RemoveFolderById(uint64_t id, bool from_all_devices, bool delete_files) {
  CoreLock lock;
  BaseTransfer* folder = FindFolderById(id);
  return folder && RemoveFolder(folder, from_all_devices, delete_files);
}

std::vector<std::string> VavoManager::RemoveFolderWithCopies(BaseTransfer* transfer, bool from_all_devices,
                                                             bool delete_files) {
  CoreLock lock;
  std::vector<std::string> removed;
  if (!LOG_ASSERT(transfer)) return removed;
  // Paths are taken first: a removal's listeners may remove further folders.
  std::vector<std::pair<BaseTransfer*, std::string>> doomed{{transfer, transfer->GetPath()}};
  if (!transfer->IsInProcessCopy()) {
    const ByteVector share_id = transfer->GetShareId();
    for (BaseTransfer* folder : sync_folders_) {
      if (folder != transfer && folder->IsInProcessCopy() && folder->HasShareId(share_id))
        doomed.emplace_back(folder, folder->GetPath());
    }
  }
  for (auto& [folder, path] : doomed) {
    if (RemoveFolder(folder, from_all_devices, delete_files)) removed.push_back(std::move(path));
  }
  return removed;
}

void VavoManager::PurgeExpiredTransferJobs() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (run_context_->settings()->Get<int32_t>(kKeepExpiredTransferDays) == 0) return;
  const int64_t now = CachedNowSeconds.load();
  if (last_purge_time_ + kSecondsPerDay - 1 >= now) return;
  last_purge_time_ = now;
  std::vector<BaseTransfer*> expired;
  for (BaseTransfer* job : transfer_jobs_) {
    if (job->IsExpired()) expired.push_back(job);
  }
  for (BaseTransfer* job : expired) EraseFolder(job, false, false);
}

uint64_t VavoManager::NextEventId() {
  std::lock_guard<std::mutex> lock(event_id_mutex_);
  // Unsigned: the increment past the largest value wraps to 0.
  LOG_ASSERT(event_counter_ != UINT64_MAX);
  return ++event_counter_;
}

void VavoManager::RaiseEventId(uint64_t value) {
  std::lock_guard<std::mutex> lock(event_id_mutex_);
  event_counter_ = std::max(event_counter_, value);
}

void VavoManager::ScheduleSaveState() {
  ZUZA_DCHECK_CORE_LOCKED();
  last_periodic_save_.reset();
}

void VavoManager::RequestQuit(int32_t code, std::string_view reason) {
  LogLine("Quit reason: %.*s", static_cast<int>(reason.size()), reason.data());
  GetVavoMessageThread();
  PostThreadMessage(std::make_unique<ShutdownMessage>(code, std::string(reason)));
}

void VavoManager::LaunchScript(ExecuteScriptJobPtr job) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!job) return;
  LogMasked(0x8000, "VavoManager::LaunchScript executing script %s", job->name().c_str());
  if (script_launcher_) script_launcher_->LaunchScript(std::move(job));
}

void VavoManager::WaitForConnectionPoolRelease(std::function<void()> callback) {
  // Asked again on every pass of the thread: the released stacks come down
  // on the pool's cleanup thread, and their layers' last steps may need
  // completions that this thread runs.
  PostCallbackToMessageThread([callback = std::move(callback)]() mutable {
    if (ConnectionPool::Instance().CheckQueueDrained()) {
      callback();
    } else {
      WaitForConnectionPoolRelease(std::move(callback));
    }
  });
}

void VavoManager::AddToTransfers(const CoreListenerEntry& entry) {
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers_) transfer->AddListener(entry);
}

void VavoManager::RemoveFromTransfers(VavoCoreListener* listener) {
  for (const std::shared_ptr<BaseTransfer>& transfer : transfers_) transfer->RemoveListener(listener);
}

}  // namespace zuza
