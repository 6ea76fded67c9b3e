#pragma once
// ManagerConfigTarget: the manager as applying vavo.conf changes it
// (config_apply/config_target.h). CreateVavoManager makes and installs one for its
// manager; DestroyVavoManager removes it before the manager goes.
//
// Threads: as the manager's methods it calls.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config_apply/config_target.h"

namespace zuza {

class VavoManager;

class ManagerConfigTarget final : public ConfigTarget {
 public:
  // The manager must outlive the target.
  explicit ManagerConfigTarget(VavoManager& manager) : manager_(manager) {}

  bool SetDirectoryRoot(std::string_view path) override;
  // A value outside the policies counts as "all".
  void SetDirectoryRootPolicy(int32_t policy) override;
  void SetPermittedLocations(std::vector<std::string> locations) override;
  void ReplaceGlobalSettings(std::shared_ptr<TransferSettings> settings) override;
  void SetDeviceName(std::string name) override;
  const std::vector<BaseTransfer*>& GetSyncFolders() const override;
  bool RemoveFolder(BaseTransfer* folder) override;
  BaseTransfer* AddFolder(const FolderCreateParams& params, VAVO_ERROR* error) override;

 private:
  VavoManager& manager_;
};

}  // namespace zuza
