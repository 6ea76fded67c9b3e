// The folder's settings as the controller reads them: each through the
// folder's store (and its parents), combined with what the folder's storage
// and its measured file system allow. Only reads: any thread may call them.

#include <cstdint>
#include <optional>

#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

PosixAclMode VavoFilesController::GetPosixAclMode() const {
  if (!fs_bridge_ || !fs_bridge_->SupportsPermissions()) return PosixAclMode::kOff;
  return static_cast<PosixAclMode>(settings()->Get<int32_t>(kPosixFsAclMode));
}

int64_t VavoFilesController::GetMtimeResolution() const {
  const int32_t resolution = settings()->Get<int32_t>(kFsMtimeResolution);
  if (resolution != -1) return resolution;
  return fs_probes_.mtimeResolution.Get().value_or(0);
}

PVTimeMode VavoFilesController::ExactTimeMode(size_t setting) const {
  const int32_t mode = settings()->Get<int32_t>(setting);
  if (mode != -1) return static_cast<PVTimeMode>(mode);
  // Storage that cannot take a time stamps its own (the upload's), later
  // than the one the entry holds.
  if (fs_bridge_ && fs_bridge_->IsCloud() && !fs_bridge_->SupportsSetTimes())
    return PVTimeMode::kMineMayBeOlder;
  return PVTimeMode::kMineMayBeNewer;
}

PVTimeMode VavoFilesController::GetExactTimestampsMode() const {
  return ExactTimeMode(kTransferJobExactTimestamps);
}

PVTimeMode VavoFilesController::GetExactCtimeMode() const {
  return ExactTimeMode(kTransferJobExactCtimeTimestamps);
}

PVTolerances VavoFilesController::GetDiskTolerances() const {
  return PVTolerances{GetMtimeResolution(), GetExactTimestampsMode(), GetExactCtimeMode()};
}

bool VavoFilesController::IsFlatFileSystem() const {
  if (!fs_bridge_ || fs_bridge_->SupportsFolders()) return false;
  return settings()->Get<bool>(kFsFlatFilesystem);
}

}  // namespace zuza
