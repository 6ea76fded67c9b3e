#pragma once
// What the manager gives the error registry's checks (CoreStateSources):
// memory figures from the platform, CPU loads and drive space from the
// system-resources monitor (none before Start), the two folder locations.
// The tracker connection comes from the tracker controller: unknown until
// some folder has asked trackers for peers. The tracker lists come from the
// folder-configuration cache, the network from the current network state.
// The my-devices folder's errors are the codes of its folder state's error
// list; without that folder they are reported absent, and the registry
// leaves its codes alone.
//
// Called on the core thread or under the core lock, like the monitor.

#include "core/core_state.h"

namespace zuza {

class VavoManager;

class ManagerCoreStateSources final : public CoreStateSources {
 public:
  // The manager outlives its registry, which owns this.
  explicit ManagerCoreStateSources(const VavoManager* manager) : manager_(manager) {}

  Memory GetMemory() override;
  uint32_t GetSystemCpuLoad() override;
  uint32_t GetProcessCpuLoad() override;
  std::string GetFoldersStoragePath() override;
  std::string GetFilesDefaultPath() override;
  DriveSpace GetDriveSpace(const std::string& path) override;
  bool AreTrackerListsAvailable() override;
  std::optional<bool> IsTrackerConnectionMissing() override;
  std::optional<MasterFolderErrors> GetMasterFolderErrors() override;
  std::optional<bool> IsNetworkAvailable() override;

 private:
  const VavoManager* const manager_;
};

}  // namespace zuza
