// The folder's settings as the controller reads them: each through the
// folder's store (and its parents), combined with what the folder's storage
// and its measured file system allow. Only reads: any thread may call them.

#include <cstdint>
#include <optional>

#include "entries/vavo_file_entry.h"
#include "file_jobs/files_controller_strategy.h"
#include "files/vavo_file_info.h"
#include "files_controller/vavo_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "identity/folder_key.h"
#include "platform/monotonic_clock.h"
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

uint32_t VavoFilesController::GetPathFixFlags(uint32_t flags) const {
  uint32_t fixes = 0;
  if (settings()->Get<bool>(kFixConflictingPaths)) fixes |= kPathFixCase;
  if (IsPosixAclEnabled()) fixes |= kPathFixAcl;
  if ((flags & kPathFixFileId) && ShouldQueryFileId()) fixes |= kPathFixFileId;
  return fixes;
}

bool VavoFilesController::ShouldQueryFileId() const {
  if (fs_bridge_ && !fs_bridge_->SupportsFileIds()) return false;
  if (strategy_ && strategy_->UsesPlaceholders()) return true;
  if (folder_key_ && !folder_key_->IsReadWrite()) return strategy_ && strategy_->IsSelective();
  return settings()->Get<bool>(kFsQueryFileId);
}

bool VavoFilesController::IsLazyIndexing() const {
  return settings()->Get<bool>(kLazyIndexing);
}

bool VavoFilesController::ShouldOwnerHashFile(const VavoFileEntry* entry) const {
  return entry->type == EntryType::kFile && entry->size > 0 && entry->file_hash.IsEmpty() &&
         settings()->Get<bool>(kTransferJobForceOwnerToHashFile);
}

bool VavoFilesController::UseAsyncIo() const {
  return settings()->Get<bool>(kAsyncIo) && fs_probes_.asyncIoSupported.Get().value_or(false);
}

int64_t VavoFilesController::GetDiskDriveId() const {
  return settings()->Get<bool>(kDbLocateInPrefsFolder) ? disk_io_key_ : -2;
}

void VavoFilesController::SetOverwriteChanges(bool overwrite) {
  settings()->SetByIndex(kOverwriteChanges, overwrite);
}

bool VavoFilesController::ShouldIndexFile(const VavoFileInfo& info) const {
  if (info.IsSymlink()) return !settings()->Get<bool>(kIgnoreSymlinks);
  if (info.IsFile()) return IsFileAgeAccepted(info.GetMTime());
  return true;
}

bool VavoFilesController::IsFileAgeAccepted(int64_t mtime) const {
  const int64_t age = GetWallClockSeconds() - mtime;
  // A clock set back, or a file from a machine whose clock runs ahead: the
  // file is new, and waiting for it to age could take arbitrarily long.
  if (age < 0) return true;
  const int64_t min_age = settings()->Get<int32_t>(kScannerMinFileAge);
  const int64_t max_age = settings()->Get<int32_t>(kScannerMaxFileAge);
  return min_age <= age && (max_age == 0 || age <= max_age);
}

}  // namespace zuza
