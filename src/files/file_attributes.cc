#include "files/file_attributes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.h"
#include "files/file_ops.h"
#include "platform/descriptor_io.h"

namespace zuza {

namespace {

// The owner's bit of one right (S_IRUSR, S_IWUSR or S_IXUSR); the group's and
// others' bits are the same one shifted by 3 and 6.
bool HasRight(const struct stat& st, mode_t owner_bit, uid_t euid, gid_t egid) {
  if (st.st_mode & (owner_bit >> 6)) return true;
  if ((egid == st.st_gid || egid == 0) && (st.st_mode & (owner_bit >> 3))) return true;
  return (euid == st.st_uid || euid == 0) && (st.st_mode & owner_bit);
}

uint32_t TypeAttributes(mode_t mode) {
  if (S_ISDIR(mode)) return kFileAttributeDirectory;
  if (S_ISLNK(mode)) return kFileAttributeSymlink;
  if (S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode) || S_ISFIFO(mode)) return kFileAttributeSpecial;
  return 0;
}

// The mode the bits ask for, before the creation mask; none (logged) when
// they ask for none.
std::optional<mode_t> ModeForAttributes(const char* path, uint32_t attributes) {
  bool executable = attributes & kFileAttributeExecutable;
  if (attributes & kFileAttributeReadWrite) return executable ? 0777 : 0666;
  if (attributes & kFileAttributeReadOnly) return executable ? 0555 : 0444;
  if (executable) return 0111;
  LogLine("Can't set attributes of file %s to %d", path, static_cast<int>(attributes));
  LogAssertFailed(__FILE__, __LINE__);
  errno = EINVAL;
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> GetFileAttributes(const char* path) {
  struct stat st;
  if (!GetFileStatus(path, &st)) return std::nullopt;
  uid_t euid = geteuid();
  gid_t egid = getegid();
  uint32_t attributes = TypeAttributes(st.st_mode);
  if (st.st_mode & S_IROTH) attributes |= kFileAttributeOtherReadable;
  bool readable = HasRight(st, S_IRUSR, euid, egid);
  bool writable = HasRight(st, S_IWUSR, euid, egid);
  if (readable && writable) {
    attributes |= kFileAttributeReadWrite;
  } else if (readable) {
    attributes |= kFileAttributeReadOnly;
  } else if (writable) {
    attributes |= kFileAttributeWriteOnly;
  }
  if (HasRight(st, S_IXUSR, euid, egid)) attributes |= kFileAttributeExecutable;
  return attributes;
}

bool SetFileAttributes(const char* path, uint32_t attributes) {
  std::optional<mode_t> mode = ModeForAttributes(path, attributes);
  return mode && chmod(path, *mode & ~GetFileCreationMask()) == 0;
}

bool SetDescriptorAttributes(int fd, const char* path, uint32_t attributes) {
  std::optional<mode_t> mode = ModeForAttributes(path, attributes);
  return mode && fchmod(fd, *mode & ~GetFileCreationMask()) == 0;
}

}  // namespace zuza
