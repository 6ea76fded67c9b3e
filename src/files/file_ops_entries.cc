// Creating, removing, renaming and listing entries (declared in file_ops.h).

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "base/utf8.h"
#include "files/file_ops.h"
#include "platform/util_posix.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace zuza {

namespace {

constexpr int kTreeWalkDescriptors = 64;

// nftw passes no context: each walk is on one thread and does not nest.
thread_local bool t_tree_entry_left = false;

int RemoveTreeEntry(const char* path, const struct stat* /*st*/, int type, struct FTW* /*ftw*/) {
  int result = type == FTW_DP ? rmdir(path) : unlink(path);
  if (result != 0 && errno != ENOENT) t_tree_entry_left = true;
  return 0;
}

bool IsHiddenName(const char* name) {
  return name[0] == '.';
}

bool IsDotOrDotDotName(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool Refuse(int error) {
  errno = error;
  return false;
}

// What remains when the file system takes no RENAME_NOREPLACE: the target is
// checked, then renamed onto, so one created in between is replaced.
bool CheckThenRename(const char* source, const char* target) {
  struct stat st;
  if (lstat(target, &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return Refuse(EEXIST);
  return rename(source, target) == 0;
}

// A hard link fails on an existing target as atomically as the rename
// would; file systems without hard links fall back further.
bool LinkThenUnlink(const char* source, const char* target) {
  if (link(source, target) != 0) {
    if (errno == EEXIST) return false;
    return CheckThenRename(source, target);
  }
  if (unlink(source) == 0) return true;
  int error = errno;
  unlink(target);
  return Refuse(error);
}

// Offers each name of the directory to visit until it answers false. True
// after the whole listing or a stop; false (errno set) when the directory
// cannot be opened or read.
template <typename Visit>
bool VisitNames(const char* path, Visit visit) {
  DIR* dir = opendir(path);
  if (!dir) return false;
  int error = 0;
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (!entry) {
      error = errno;
      break;
    }
    if (!visit(entry->d_name)) break;
  }
  closedir(dir);
  errno = error;
  return error == 0;
}

bool RenameFlagRefused(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

bool MakeDirectory(const char* path) {
  return MakeDirectoryWithMode(path, 0777, false);
}

bool RemoveDirectory(const char* path) {
  return rmdir(path) == 0;
}

bool RemoveDirectoryTree(const char* path) {
  t_tree_entry_left = false;
  bool walked = nftw(path, RemoveTreeEntry, kTreeWalkDescriptors, FTW_DEPTH | FTW_PHYS) == 0;
  return walked && !t_tree_entry_left;
}

bool DeleteFile(const char* path) {
  return unlink(path) == 0;
}

bool RenameNoReplace(const char* source, const char* target) {
  // Called through syscall so that no C library version is needed.
  if (syscall(SYS_renameat2, AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0) return true;
  if (!RenameFlagRefused(errno)) return false;
  // EINVAL also means a directory moved into itself; the plain rename then
  // reports that again.
  struct stat st;
  if (lstat(source, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return CheckThenRename(source, target);
  return LinkThenUnlink(source, target);
}

bool SyncContainingDirectory(const char* path) {
  const char* slash = strrchr(path, '/');
  std::string directory = slash ? std::string(path, slash - path + 1) : std::string(".");
  UniqueFd fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && fsync(fd.Get()) == 0;
}

std::optional<bool> IsDirectoryEmpty(const char* path) {
  bool empty = true;
  bool listed = VisitNames(path, [&empty](const char* name) {
    if (IsHiddenName(name)) return true;
    empty = false;
    return false;
  });
  if (!listed) return std::nullopt;
  return empty;
}

bool ListDirectory(std::vector<std::string>* names, const char* path, bool include_hidden) {
  return VisitNames(path, [&](const char* name) {
    bool listed = !IsDotOrDotDotName(name) && (include_hidden || !IsHiddenName(name)) && IsValidUtf8(name);
    if (listed) names->emplace_back(name);
    return true;
  });
}

}  // namespace zuza
