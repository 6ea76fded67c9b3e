#include "permissions/fs_acl_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "files/file_handle.h"
#include "files/file_ops.h"
#include "platform/accounts.h"

namespace zuza {

namespace {

constexpr uint32_t kPermissionBits = 0777;

// Owner and group to set; -1 leaves one as the file has it.
struct Owner {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);

  bool Changes() const { return uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1); }
};

// Only user 0 may give files away, and only to accounts that exist here: an
// owner a peer names must not become an id that some later account inherits.
Owner ResolveOwner(const FSAclPosix& acl) {
  PosixAclMode mode = acl.mode;
  if (mode != PosixAclMode::kIds && mode != PosixAclMode::kNames) {
    LogAssertFailed(__FILE__, __LINE__);
    mode = PosixAclMode::kNames;
  }
  Owner owner;
  if (geteuid() != 0) return owner;
  if (mode == PosixAclMode::kIds) {
    if (LookUpUserName(acl.uid)) owner.uid = acl.uid;
    if (LookUpGroupName(acl.gid)) owner.gid = acl.gid;
  } else {
    if (std::optional<uint32_t> uid = LookUpUserId(acl.userName)) owner.uid = *uid;
    if (std::optional<uint32_t> gid = LookUpGroupId(acl.groupName)) owner.gid = *gid;
  }
  return owner;
}

}  // namespace

bool FSAclPosix::IsApplicable() const {
  return static_cast<int32_t>(mode) > 0;
}

bool FSAclPosix::IsValid() const {
  if (!IsApplicable()) return true;
  return (!userName.empty() && !groupName.empty()) || mode == PosixAclMode::kIds;
}

bool FSAclPosix::ApplyToPath(const std::string& path, FileEntryType entryType) const {
  Owner owner = ResolveOwner(*this);
  if (owner.Changes() && lchown(path.c_str(), owner.uid, owner.gid) != 0) return false;
  if (entryType == FileEntryType::kSymlink) return true;
  if (fchmodat(AT_FDCWD, path.c_str(), perm & kPermissionBits, AT_SYMLINK_NOFOLLOW) == 0) return true;
  // The C library refuses bits for a link this way (links have none), but
  // also when it cannot reach the file through /proc.
  int error = errno;
  if (error == EOPNOTSUPP && IsSymlinkPath(path.c_str())) return true;
  errno = error;
  return false;
}

bool FSAclPosix::ApplyToHandle(VavoHandle& handle) const {
  // A link handle's descriptor is its target's: links get no bits.
  auto* file = dynamic_cast<FileHandle*>(&handle);
  bool link = handle.GetKind() == VavoHandleKind::kSymlink;
  int fd = file && !link ? file->GetDescriptor() : -1;
  if (fd == -1) {
    errno = EBADF;
    return false;
  }
  Owner owner = ResolveOwner(*this);
  if (owner.Changes() && fchown(fd, owner.uid, owner.gid) != 0) return false;
  return fchmod(fd, perm & kPermissionBits) == 0;
}

void FSAclPosix::ToDict(BencodedDict* dict) const {
  dict->SetInt64("gid", gid);
  dict->SetStringObj("gn", groupName);
  dict->SetInt64("perm", perm);
  dict->SetInt("type", kType);
  dict->SetInt64("uid", uid);
  dict->SetStringObj("un", userName);
}

bool FSAclPosix::Equals(const FSAclBase& other) const {
  const auto* posix = dynamic_cast<const FSAclPosix*>(&other);
  if (!posix) return false;
  LOG_ASSERT(posix->mode == mode);
  bool same_ids = uid == posix->uid && gid == posix->gid;
  bool same_names = userName == posix->userName && groupName == posix->groupName;
  if (perm != posix->perm) return false;
  switch (mode) {
    case PosixAclMode::kIds:
      return same_ids;
    case PosixAclMode::kNames:
      return same_names;
    default:
      return same_ids && same_names;
  }
}

}  // namespace zuza
