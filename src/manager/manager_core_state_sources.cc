#include "manager/manager_core_state_sources.h"

#include "discovery/tracker_controller.h"
#include "folder_config/folder_config.h"
#include "manager/vavo_manager.h"
#include "netconfig/network_state.h"
#include "platform/linux_vavo_platform_api.h"
#include "resources/system_resources.h"
#include "settings/global_setting_helpers.h"

namespace zuza {

CoreStateSources::Memory ManagerCoreStateSources::GetMemory() {
  return {VavoPlatformAPI::GetPhysicalMemory(), VavoPlatformAPI::GetProcessMemory()};
}

uint32_t ManagerCoreStateSources::GetSystemCpuLoad() {
  const SystemResources* resources = manager_->GetSystemResources();
  return resources ? resources->GetSystemCpuPercent() : 0;
}

uint32_t ManagerCoreStateSources::GetProcessCpuLoad() {
  const SystemResources* resources = manager_->GetSystemResources();
  return resources ? resources->GetProcessCpuPercent() : 0;
}

bool ManagerCoreStateSources::AreTrackerListsAvailable() { return FolderConfig::AllReady(); }

std::optional<bool> ManagerCoreStateSources::IsNetworkAvailable() {
  return NetworkState::GetCurrent().type != NetworkState::ConnectionType::NO_NETWORK;
}

std::optional<bool> ManagerCoreStateSources::IsTrackerConnectionMissing() {
  const Tracker::Controller& trackers = Tracker::Controller::Instance();
  if (!trackers.HavePeersBeenRequested()) return std::nullopt;
  return trackers.HasNoConnectedTracker();
}

std::string ManagerCoreStateSources::GetFoldersStoragePath() {
  return GetFoldersStoragePathOrDefault();
}

std::string ManagerCoreStateSources::GetFilesDefaultPath() {
  return GetFilesDefaultPathOrDefault();
}

CoreStateSources::DriveSpace ManagerCoreStateSources::GetDriveSpace(const std::string& path) {
  const SystemResources* resources = manager_->GetSystemResources();
  if (!resources) return {};
  const DiskInfo drive = resources->GetDriveForPath(path);
  if (drive.capacity <= 0 || drive.freeSpace < 0) return {};
  return {static_cast<uint64_t>(drive.capacity), static_cast<uint64_t>(drive.freeSpace)};
}

}  // namespace zuza
