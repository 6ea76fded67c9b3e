#include "transfer/service_folder.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "core/run_context.h"
#include "entries/vavo_file_entry.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/transfer_counters.h"

namespace zuza {

namespace {

// Multicast and broadcast search on the LAN.
constexpr int32_t kServiceLanDiscoveryMode = 3;
constexpr int32_t kServiceResetFileErrorInterval = 10;
constexpr int32_t kServiceStateNotifyInterval = 1;

}  // namespace

void ServiceFolder::LoadDiscovery(const BencodedDict& /*saved*/) {
  ApplyDeleteToTrash();
}

void ServiceFolder::OnSettingsLoaded() {
  TransferSettings& settings = *GetSettings();
  settings.SetByIndex<bool>(kLazyIndexing, false, true);
  settings.SetByIndex<int32_t>(kPosixFsAclMode, 0, true);
  settings.SetByIndex<int32_t>(kWindowsFsAclMode, 0, true);
  VavoFolder::OnSettingsLoaded();
}

void ServiceFolder::ApplyDeleteToTrash() {
  TransferSettings& settings = *GetSettings();
  settings.SetByIndex<bool>(
      kFolderDefaultsUseTracker,
      GetRunContext()->main_settings()->service_folders_use_tracker.load(std::memory_order_relaxed) != 0,
      false);
  settings.SetByIndex<bool>(
      kFolderDefaultsUseRelay,
      GetRunContext()->main_settings()->service_folders_use_relay.load(std::memory_order_relaxed) != 0,
      false);
  settings.SetByIndex<int32_t>(kFolderDefaultsLanDiscoveryMode, kServiceLanDiscoveryMode, false);
  settings.SetByIndex<std::string>(
      kFolderDefaultsKnownHosts,
      GetRunContext()->main_settings()->service_folders_known_hosts.Get().value_or(""), false);
  settings.SetByIndex<int32_t>(kResetFileErrorInterval, kServiceResetFileErrorInterval, false);
  settings.SetByIndex<int32_t>(kStateNotifyInterval, kServiceStateNotifyInterval, false);
}

bool ServiceFolder::IsSyncedWithPeers() const {
  if (!GetFilesController()) return true;
  const TransferCounters& counters = GetCounters();
  if (counters.connected_peers == 0) return true;
  return counters.download_remaining == 0 && counters.download_missing == 0;
}

void ServiceFolder::OnFileDownloaded(VavoFileEntry* entry, bool transferred) {
  VavoFolder::OnFileDownloaded(entry, transferred);
  // Directories carry no record of their own.
  if (entry && entry->type == EntryType::kFile) OnServiceFileDownloaded(*entry);
}

void ServiceFolder::OnRemoteFileRemoved(VavoFileEntry* entry) {
  VavoFolder::OnRemoteFileRemoved(entry);
  if (entry) OnServiceFileRemovedByPeer(*entry);
}

void ServiceFolder::OnRemoteIndexingFinished() {
  VavoFolder::OnRemoteIndexingFinished();
  OnFinishedProcessingFilesFromRemote();
}

}  // namespace zuza
