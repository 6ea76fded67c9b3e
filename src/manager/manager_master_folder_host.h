#pragma once
// ManagerMasterFolderHost: the manager's answers to the my-devices folder
// and its controller (mydevices/master_folder_host.h). A my-devices folder
// is added as a folder of kind 1 whose secret must be a my-devices secret.
//
// Threads: the core message thread, under the core lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mydevices/master_folder_host.h"

namespace zuza {

class VavoManager;

class ManagerMasterFolderHost final : public MasterFolderHost {
 public:
  // The manager outlives the host.
  explicit ManagerMasterFolderHost(VavoManager& manager) : manager_(manager) {}

  bool IsStateLoaded() const override;
  std::shared_ptr<UserIdentity> GetUserIdentity() const override;
  VAVO_ERROR SetIdentity(std::shared_ptr<UserIdentity> identity) override;
  std::string GetDeviceName() const override;
  void SetDeviceName(const std::string& name) override;
  std::string GetStoragePath() const override;
  std::string GetFoldersStoragePath() const override;
  std::optional<DriveSpace> GetDriveSpace(const std::string& path) const override;
  uint64_t GetUserFoldersSize() const override;
  VavoMasterFolder* AddMasterFolder(const std::string& directory, std::string_view secret,
                                    VAVO_ERROR* error) override;
  const std::vector<BaseTransfer*>& GetSyncFolders() const override;
  BaseTransfer* FindFolderById(uint64_t id) const override;
  bool RemoveFolderById(uint64_t id, bool from_all_devices, bool delete_files) override;
  BaseTransfer* FindFolderByShareId(std::span<const uint8_t> share_id) const override;
  std::vector<std::string> RemoveFolderWithCopies(BaseTransfer* folder, bool from_all_devices,
                                                  bool delete_files) override;
  BaseTransfer* AddFolder(const FolderCreateParams& params, VAVO_ERROR* error) override;
  std::shared_ptr<RunContext> GetRunContext() const override;
  void ReportUsageEvent(std::string_view category, std::string_view action) override;
  AccessRequestFacts DescribeAccessRequest(const AccessRequest& request) const override;
  std::vector<std::shared_ptr<AccessRequest>> GetAccessRequests() const override;
  void SetAccessRequestPermissions(const std::shared_ptr<AccessRequest>& request,
                                   int32_t permissions) override;

 private:
  VavoManager& manager_;
};

}  // namespace zuza
