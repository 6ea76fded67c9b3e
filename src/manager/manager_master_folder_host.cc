#include "manager/manager_master_folder_host.h"

#include <memory>
#include <utility>
#include <vector>

#include "identity/user_identity.h"
#include "manager/access_request.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/vavo_master_folder.h"
#include "resources/system_resources.h"
#include "settings/storage_path.h"
#include "statistics/stat.h"
#include "transfer/folder_create_params.h"
#include "transfer/folder_size_stats.h"

namespace zuza {

bool ManagerMasterFolderHost::IsStateLoaded() const {
  return manager_.IsStateLoaded();
}

std::shared_ptr<UserIdentity> ManagerMasterFolderHost::GetUserIdentity() const {
  return manager_.GetUserIdentity();
}

VAVO_ERROR ManagerMasterFolderHost::SetIdentity(std::shared_ptr<UserIdentity> identity) {
  return manager_.SetIdentity(std::move(identity));
}

std::string ManagerMasterFolderHost::GetDeviceName() const {
  return manager_.GetDeviceName();
}

void ManagerMasterFolderHost::SetDeviceName(const std::string& name) {
  manager_.SetDeviceName(name);
}

std::string ManagerMasterFolderHost::GetStoragePath() const {
  std::string path = zuza::GetStoragePath();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string ManagerMasterFolderHost::GetFoldersStoragePath() const {
  return manager_.GetMasterFolderController().GetFoldersStoragePath();
}

std::optional<MasterFolderHost::DriveSpace> ManagerMasterFolderHost::GetDriveSpace(
    const std::string& path) const {
  const SystemResources* resources = manager_.GetSystemResources();
  if (!resources || resources->GetDrives().empty()) return std::nullopt;
  return DriveSpace{resources->GetDiskCapacityForPath(path), resources->GetDiskFreeForPath(path)};
}

uint64_t ManagerMasterFolderHost::GetUserFoldersSize() const {
  return manager_.GetFolderSizeTotal().CurrentSizeOnDisk().GetSize();
}

VavoMasterFolder* ManagerMasterFolderHost::AddMasterFolder(const std::string& directory,
                                                           std::string_view secret, VAVO_ERROR* error) {
  FolderCreateParams params;
  params.path = directory;
  params.secret = std::string(secret);
  params.kind = VavoMasterFolder::kFolderType;
  params.generate_secret = false;
  params.force = true;
  BaseTransfer* added = manager_.AddFolder(std::move(params), error);
  return dynamic_cast<VavoMasterFolder*>(added);
}

const std::vector<BaseTransfer*>& ManagerMasterFolderHost::GetSyncFolders() const {
  return manager_.GetSyncFolders();
}

BaseTransfer* ManagerMasterFolderHost::FindFolderById(uint64_t id) const {
  return manager_.FindFolderById(id);
}

bool ManagerMasterFolderHost::RemoveFolderById(uint64_t id, bool from_all_devices, bool delete_files) {
  return manager_.RemoveFolderById(id, from_all_devices, delete_files);
}

BaseTransfer* ManagerMasterFolderHost::FindFolderByShareId(std::span<const uint8_t> share_id) const {
  return manager_.FindFolderByShareId(share_id);
}

std::vector<std::string> ManagerMasterFolderHost::RemoveFolderWithCopies(BaseTransfer* folder,
                                                                         bool from_all_devices,
                                                                         bool delete_files) {
  return manager_.RemoveFolderWithCopies(folder, from_all_devices, delete_files);
}

BaseTransfer* ManagerMasterFolderHost::AddFolder(const FolderCreateParams& params, VAVO_ERROR* error) {
  return manager_.AddFolder(params, error);
}

std::shared_ptr<RunContext> ManagerMasterFolderHost::GetRunContext() const {
  return manager_.GetRunContext();
}

void ManagerMasterFolderHost::ReportUsageEvent(std::string_view category, std::string_view action) {
  manager_.GetUsageEvents().AddEvent(std::string(category), std::string(action), {});
}

MasterFolderHost::AccessRequestFacts ManagerMasterFolderHost::DescribeAccessRequest(
    const AccessRequest& request) const {
  AccessRequestFacts facts;
  facts.folder = request.GetFolder();
  if (request.GetIdentity()) facts.user_id = request.GetIdentity()->GetIdBase32();
  facts.invite = request.GetInvite();
  facts.granted_permissions = request.GetGrantedPermissions();
  return facts;
}

std::vector<std::shared_ptr<AccessRequest>> ManagerMasterFolderHost::GetAccessRequests() const {
  return manager_.GetAccessRequestList();
}

void ManagerMasterFolderHost::SetAccessRequestPermissions(const std::shared_ptr<AccessRequest>& request,
                                                          int32_t permissions) {
  // The decision is queued as no usage event.
  manager_.UpdateAccessRequest(request, permissions);
}

}  // namespace zuza
