#include "files/file_info_impl.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/cloud_path.h"
#include "files/file_ops.h"
#include "platform/accounts.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

constexpr size_t kAttributeListStep = 1024;

}  // namespace

FileInfoImpl::FileInfoImpl() : status{} {}

FileInfoImpl::FileInfoImpl(const std::string& path, uint32_t flags) : status{} {
  this->path = path;
  Read(flags);
}

bool FileInfoImpl::Read(uint32_t flags) {
  // Cloud objects are looked up by their own services, never as local names.
  if (IsCloudPath(path.c_str())) {
    error = EOPNOTSUPP;
    return false;
  }
  struct stat st;
  if (!GetFileStatus(path.c_str(), &st)) {
    error = errno;
    return false;
  }
  status = st;
  bool complete = true;
  linkTarget.clear();
  if (S_ISLNK(st.st_mode)) {
    std::optional<std::string> target = ReadLink(path.c_str());
    if (target) {
      linkTarget = std::move(*target);
    } else {
      error = errno;
      complete = false;
    }
  }
  if (flags & kFileInfoFinalPath) finalPath = path;
  return complete;
}

bool FileInfoImpl::HasType(mode_t type) const {
  return error == 0 && (status.st_mode & S_IFMT) == type;
}

bool FileInfoImpl::IsFile() const { return HasType(S_IFREG); }
bool FileInfoImpl::IsDirectory() const { return HasType(S_IFDIR); }
bool FileInfoImpl::IsSymlink() const { return HasType(S_IFLNK); }
bool FileInfoImpl::IsExecutable() const { return error == 0 && (status.st_mode & 0111) != 0; }
int64_t FileInfoImpl::GetSize() const { return status.st_size; }

VavoFileInfo::FileID FileInfoImpl::GetFileID() const {
  return VavoFileInfo::FileID(static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino));
}

int64_t FileInfoImpl::GetMTime() const { return status.st_mtim.tv_sec; }
int64_t FileInfoImpl::GetCTime() const { return -1; }
int64_t FileInfoImpl::GetATime() const { return status.st_atim.tv_sec; }

int64_t FileInfoImpl::GetDeviceID() const {
  if (path.empty() || error != 0) return -1;
  return static_cast<int64_t>(status.st_dev);
}

uint32_t FileInfoImpl::GetUid() const { return status.st_uid; }
uint32_t FileInfoImpl::GetGid() const { return status.st_gid; }

std::string FileInfoImpl::GetOwnerName() const {
  return LookUpUserName(status.st_uid).value_or(std::string());
}

std::string FileInfoImpl::GetGroupName() const {
  return LookUpGroupName(status.st_gid).value_or(std::string());
}

uint32_t FileInfoImpl::GetPermissions() const { return status.st_mode & 0777; }

const std::string& FileInfoImpl::GetETag() const {
  static const std::string kNoTag;
  return kNoTag;
}

bool FileInfoImpl::Refresh(uint32_t flags) {
  error = 0;
  return Read(flags);
}

bool FileInfoImpl::Exists() const {
  return error != ENOENT && error != ENOTDIR;
}

bool FileInfoImpl::LoadExtendedAttributes() {
  extendedAttributes.clear();
  std::vector<char> names(kAttributeListStep);
  std::optional<size_t> length;
  while (!(length = ListXattrs(path, names.data(), names.size())) && errno == ERANGE)
    names.resize(names.size() + kAttributeListStep);
  if (!length) {
    error = errno;
    return false;
  }
  for (size_t at = 0; at < *length;) {
    std::string name(names.data() + at, strnlen(names.data() + at, *length - at));
    at += name.size() + 1;
    std::optional<size_t> size = GetXattr(path, name, nullptr, 0);
    if (size && *size > 0) extendedAttributes.push_back({name, static_cast<int64_t>(*size)});
  }
  return true;
}

bool FileInfoImpl::LoadAcl(int /*acl_mode*/) {
  return true;
}

}  // namespace zuza
