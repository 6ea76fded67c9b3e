#pragma once
// ConfigTarget: what applying vavo.conf changes in the core manager, which
// sits above this library: its folder path rules, the global settings store
// its folders inherit from, the device name, and its sync folders. The
// manager installs its implementation for as long as it lives, so that the
// applier of its record (config_apply/vavo_config_applier.h) can answer the
// core's state-loaded notification.
//
// Threads: as the manager's own methods; the folder calls run under the core
// lock (core/core_lock.h).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vavo_error.h"

namespace zuza {

class BaseTransfer;
class TransferSettings;
struct FolderCreateParams;

class ConfigTarget {
 public:
  // False, nothing changed, for a non-empty path that is not an existing
  // directory; an empty path clears the root.
  virtual bool SetDirectoryRoot(std::string_view path) = 0;
  // 0 "all", 1 "belowroot".
  virtual void SetDirectoryRootPolicy(int32_t policy) = 0;
  // The directory white list, replaced whole.
  virtual void SetPermittedLocations(std::vector<std::string> locations) = 0;
  // The store the folders' stores inherit from from now on.
  virtual void ReplaceGlobalSettings(std::shared_ptr<TransferSettings> settings) = 0;
  virtual void SetDeviceName(std::string name) = 0;

  // Sync and service folders, highest priority first; a removal changes the
  // list.
  virtual const std::vector<BaseTransfer*>& GetSyncFolders() const = 0;
  // Keeps the folder's files; false when it stays.
  virtual bool RemoveFolder(BaseTransfer* folder) = 0;
  // The new folder, or null with the reason in error.
  virtual BaseTransfer* AddFolder(const FolderCreateParams& params, VAVO_ERROR* error) = 0;

 protected:
  ~ConfigTarget() = default;
};

// The installed target; null while no manager exists. Installed and removed
// on the main thread while no other thread uses the core.
ConfigTarget* GetConfigTarget();
void SetConfigTarget(ConfigTarget* target);

}  // namespace zuza
