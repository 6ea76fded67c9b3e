// The entry against the disk: its local-copy record, its ACLs, and writing
// its times and ACLs to the item.

#include <sys/stat.h>

#include <cerrno>

#include "base/cloud_path.h"
#include "base/log.h"
#include "entries/entry_extra.h"
#include "entries/pv_info.h"
#include "entries/vavo_file_entry.h"
#include "files/file_ops.h"
#include "files/open_vavo_handle.h"
#include "files/vavo_handle.h"
#include "platform/descriptor_io.h"

namespace zuza {

std::atomic<bool> ReadBackTimesAfterFailedWrite{false};

namespace {

constexpr uint32_t kOwnerExecute = 0100;

const VavoFileEntry::PVInfo& EmptyPVInfo() {
  static const VavoFileEntry::PVInfo empty;
  return empty;
}

}  // namespace

uint8_t FsErrorTypeFromErrno(int error, uint8_t default_type) {
  if (error == EACCES) return kFsErrorAccessDenied;
  if (error == kFileLockedError) return kFsErrorLocked;
  return default_type;
}

const VavoFileEntry::PVInfo& VavoFileEntry::GetPVInfo() const {
  return optional_ && optional_->pvi ? *optional_->pvi : EmptyPVInfo();
}

VavoFileEntry::PVInfo& VavoFileEntry::GetOrCreatePVInfo() {
  std::unique_ptr<PVInfo>& pvi = GetOrCreateOptional().pvi;
  if (!pvi) pvi = std::make_unique<PVInfo>();
  return *pvi;
}

void VavoFileEntry::ResetPVInfo() {
  if (GetPVInfo().type == EntryType::kUnknown) return;
  SetFlag(kChanged, true);
  SetNodesChanged();
  // Reset, not dropped: what the record knows of the folder's time writes
  // outlives it.
  optional_->pvi->Reset();
  LogMaskedStrict(kLogFiles, "Set new pvinfo for file %O = %O (reset)", GetFullPathFmt().get(),
                  Printable(*optional_->pvi));
}

void VavoFileEntry::MergeAcls(const AclMap& acls) {
  zuza::MergeAcls(GetOrCreateExtra().acl, acls);
}

bool VavoFileEntry::CheckAclsChanged(const VavoFileInfo& info, PosixAclMode mode) const {
  if (mode == PosixAclMode::kOff) return false;
  AclMap current = LoadFileAcl(info, mode);
  if (!extra_) return !current.empty();
  if (AclMapEquals(extra_->acl, current)) return false;
  LogLine("%O cached  acls: %s", GetFullPathFmt().get(), AclMapToString(extra_->acl).c_str());
  LogLine("%O current acls: %s", GetFullPathFmt().get(), AclMapToString(current).c_str());
  return true;
}

bool VavoFileEntry::IsMissingOnDisk() const {
  return IsPathMissing(GetDiskPath().c_str());
}

std::shared_ptr<VavoHandle> VavoFileEntry::OpenHandle() const {
  std::shared_ptr<VavoHandle> handle = OpenVavoHandle(GetDiskPath(), static_cast<VavoHandleKind>(type));
  if (handle && type == EntryType::kSymlink) {
    const std::string& target = GetLinkContent();
    handle->Write({reinterpret_cast<const uint8_t*>(target.data()), target.size()});
  }
  return handle;
}

uint8_t VavoFileEntry::ApplyTimes(std::shared_ptr<VavoHandle>& holder, const std::string& path,
                                  int64_t new_mtime, int64_t new_ctime) {
  if (!holder) holder = OpenVavoHandle(path, static_cast<VavoHandleKind>(type));
  // Only a cloud path of a provider that is not served gives no handle; its
  // times cannot be written.
  int error = EOPNOTSUPP;
  if (holder) {
    if (holder->SetTimes(new_mtime, new_ctime, nullptr)) {
      SetFlag(kChanged, true);
      SetRMTime(-1);
      SetRCTime(-1);
      return 0;
    }
    error = holder->lastError;
  }
  const std::string& target = holder ? holder->path : path;
  if (!ReadBackTimesAfterFailedWrite) {
    LogLine("VavoFileEntry: Failed to write attributes for file %s - %d", target.c_str(), error);
    return FsErrorTypeFromErrno(error, kFsErrorAttributes);
  }
  VavoFileInfo info = GetVavoFileInfo(target, 0);
  if (info.GetError() != 0) {
    LogLine("VavoFileEntry: Failed to get mtime/ctime for file %s - %d", target.c_str(), info.GetError());
    return FsErrorTypeFromErrno(info.GetError(), kFsErrorAttributes);
  }
  SetRMTime(info.GetMTime());
  SetRCTime(info.GetCTime());
  SetFlag(kChanged, true);
  LogLine("VavoFileEntry: Can't change mtime/ctime to %t/%t, will use %t/%t - %d", new_mtime, new_ctime,
          GetRMTime(), GetRCTime(), error);
  return 0;
}

uint8_t VavoFileEntry::ApplyAcl(const std::shared_ptr<VavoHandle>& holder, const std::string& path) const {
  if (!extra_) return 0;
  // The root access-list entry is typed a link, but its lists are the
  // folder root's: they go onto a directory.
  const FileEntryType disk_type = IsRootAclEntry() ? FileEntryType::kDirectory : static_cast<FileEntryType>(type);
  for (const auto& [kind, acl] : extra_->acl) {
    if (!acl->IsApplicable()) continue;
    bool applied = holder ? acl->ApplyToHandle(*holder) : acl->ApplyToPath(path, disk_type);
    if (applied) continue;
    int error = errno;
    LogLine("VavoFileEntry: Failed to apply acl (%s) to file \"%s\" - %d", FSAclToString(*acl).c_str(),
            (holder ? holder->path : path).c_str(), error);
    return kFsErrorAcl;
  }
  return 0;
}

uint8_t VavoFileEntry::ApplyPermissions(const std::shared_ptr<VavoHandle>& holder, const std::string& path) const {
  if (type != EntryType::kFile && type != EntryType::kEmpty) return 0;
  const std::string& target = holder ? holder->path : path;
  // A cloud storage keeps no mode bits, and no local call reaches its files.
  if (IsCloudPath(target)) return 0;
  struct stat st {};
  if (lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = errno;
    LogLine("VavoFileEntry: Failed to write attributes for file %s - %d", target.c_str(), error);
    return FsErrorTypeFromErrno(error, kFsErrorAttributes);
  }
  // Only the execute bits travel between devices; new ones are granted the
  // way a file created executable would get them.
  const mode_t current = st.st_mode & 07777;
  const mode_t wanted = (perm & kOwnerExecute) != 0 ? current | (0111 & ~GetFileCreationMask()) : current & ~0111;
  if (wanted == current || chmod(target.c_str(), wanted) == 0) return 0;
  const int error = errno;
  LogLine("VavoFileEntry: Failed to write attributes for file %s - %d", target.c_str(), error);
  return FsErrorTypeFromErrno(error, kFsErrorAttributes);
}

uint8_t VavoFileEntry::ReadDiskTimes(const std::string& path) {
  VavoFileInfo info = GetVavoFileInfo(path, 1);
  if (info.GetError() != 0)
    return info.GetError() == kFileLockedError ? kFsErrorLocked : kFsErrorAccessDenied;
  SetRMTime(info.GetMTime());
  SetRCTime(info.GetCTime());
  SetFlag(kChanged, true);
  return 0;
}

}  // namespace zuza
