#include "manager/manager_core_state_sources.h"

#include "discovery/tracker_controller.h"
#include "folder_config/folder_config.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/vavo_master_folder.h"
#include "netconfig/network_state.h"
#include "platform/linux_vavo_platform_api.h"
#include "resources/system_resources.h"
#include "settings/global_setting_helpers.h"
#include "transfer/folder_state.h"
#include "transfer_errors/transfer_error.h"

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

std::optional<CoreStateSources::MasterFolderErrors> ManagerCoreStateSources::GetMasterFolderErrors() {
  const VavoMasterFolder* folder = manager_->GetMasterFolderController().GetMasterFolder();
  if (!folder || !folder->GetFolderState()) return std::nullopt;
  MasterFolderErrors errors;
  for (const std::shared_ptr<BaseTransferError>& entry : folder->GetFolderState()->CopyErrors()) {
    const std::shared_ptr<TransferError> error = AsError(*entry);
    if (!error) continue;
    errors.codes.push_back(error->GetCode());
    if (error->GetCode() == VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE) errors.not_enough_free_space = true;
  }
  return errors;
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
