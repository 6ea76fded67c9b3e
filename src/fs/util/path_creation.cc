#include "fs/util/path_creation.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/util/osfile.h"
#include "util/log.h"
#include "util/posix/monotonic_clock.h"
#include "util/posix/util_posix.h"
#include "util/string/strfmt.h"

int CreateSubdirectory(const std::string& name, const std::string& parent) {
  // A name that is itself absolute still lands inside the parent.
  char* joined = JoinPathPlain(parent.c_str(), name.c_str());
  if (!joined) return ENOMEM;
  std::string path(joined);
  free(joined);
  if (DirectoryExists(path.c_str())) return EEXIST;
  // CreateDirectoryRecursive creates the levels before each "/".
  std::string parent_levels = parent;
  if (parent_levels.empty() || parent_levels.back() != '/') parent_levels += '/';
  if (!CreateDirectoryRecursive(parent_levels.c_str())) return errno ? errno : EIO;
  if (!MakeDirectory(path.c_str())) return errno ? errno : EIO;
  return 0;
}

char* MakeUniqueName(const char* prefix, const char* suffix) {
  if (!LOG_ASSERT(prefix && suffix)) return nullptr;
  uint32_t number = static_cast<uint32_t>(GetWallClockSeconds() + 1);
  for (;; ++number) {
    std::string name = FormatString("%s.%u.%s", prefix, number, suffix);
    if (!IsRegularFile(name.c_str())) return strdup(name.c_str());
  }
}
