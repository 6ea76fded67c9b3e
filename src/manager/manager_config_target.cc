#include "manager/manager_config_target.h"

#include <utility>

#include "manager/vavo_manager.h"
#include "transfer/folder_create_params.h"

namespace zuza {

bool ManagerConfigTarget::SetDirectoryRoot(std::string_view path) { return manager_.SetDirectoryRoot(path); }

void ManagerConfigTarget::SetDirectoryRootPolicy(int32_t policy) {
  manager_.SetDirectoryRootPolicy(policy == static_cast<int32_t>(DirectoryRootPolicy::kBelowRoot)
                                      ? DirectoryRootPolicy::kBelowRoot
                                      : DirectoryRootPolicy::kAll);
}

void ManagerConfigTarget::SetPermittedLocations(std::vector<std::string> locations) {
  manager_.SetPermittedLocations(std::move(locations));
}

void ManagerConfigTarget::ReplaceGlobalSettings(std::shared_ptr<TransferSettings> settings) {
  manager_.ReplaceGlobalSettings(std::move(settings));
}

void ManagerConfigTarget::SetDeviceName(std::string name) { manager_.SetDeviceName(std::move(name)); }

const std::vector<BaseTransfer*>& ManagerConfigTarget::GetSyncFolders() const { return manager_.GetSyncFolders(); }

bool ManagerConfigTarget::RemoveFolder(BaseTransfer* folder) {
  return manager_.RemoveFolder(folder, /*from_all_devices=*/false, /*delete_files=*/false);
}

BaseTransfer* ManagerConfigTarget::AddFolder(const FolderCreateParams& params, VAVO_ERROR* error) {
  return manager_.AddFolder(params, error);
}

}  // namespace zuza
