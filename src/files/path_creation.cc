#include "files/path_creation.h"

#include <cerrno>
#include <cstdint>

#include "files/file_ops.h"
#include "platform/monotonic_clock.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

bool FailWith(int error) {
  errno = error;
  return false;
}

}  // namespace

bool CreateDirectoryTree(const std::string& path) {
  // CreateDirectoryRecursive creates the levels before each "/".
  if (path.empty() || path.back() != '/') return CreateDirectoryRecursive((path + '/').c_str());
  return CreateDirectoryRecursive(path.c_str());
}

bool CreateSubdirectory(const std::string& name, const std::string& parent) {
  // A name that is itself absolute still lands inside the parent.
  std::string path = JoinPathPlain(parent, name);
  if (DirectoryExists(path.c_str())) return FailWith(EEXIST);
  if (!CreateDirectoryTree(parent)) return FailWith(errno ? errno : EIO);
  if (!MakeDirectory(path.c_str())) return FailWith(errno ? errno : EIO);
  return true;
}

std::string MakeUniqueName(std::string_view prefix, std::string_view suffix) {
  uint32_t number = static_cast<uint32_t>(GetWallClockSeconds() + 1);
  for (;; ++number) {
    std::string name = std::string(prefix) + "." + std::to_string(number) + "." + std::string(suffix);
    if (!IsRegularFile(name.c_str())) return name;
  }
}

}  // namespace zuza
