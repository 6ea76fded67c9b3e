#include "files/path_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/cloud_path.h"
#include "base/log.h"
#include "base/strfmt.h"
#include "base/string.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "files/fileutil.h"
#include "files/path_vector.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

void StripTrailingSlashesDownTo(std::string* path, size_t kept) {
  while (path->size() > kept && path->back() == '/') path->pop_back();
}

bool SpelledAsListed(const std::string& path, std::string* result) {
  PathVector components(path);
  if (!LOG_ASSERT(components.tokens.size() >= 2)) return false;
  std::string parent = components.GetParentPath();
  const std::string& last = components.tokens.back();
  std::vector<std::string> names;
  if (!ListDirectoryMatching(&names, parent.c_str(), "*")) return false;
  if (std::find(names.begin(), names.end(), last) != names.end()) return true;
  for (const std::string& name : names) {
    if (StrCaseCmp(name.c_str(), last.c_str()) == 0) {
      *result = JoinPathPair('/', parent, name);
      return false;
    }
  }
  return false;
}

bool SpelledAsOpened(const std::string& path, std::string* result) {
  UniqueFd fd = OpenWithNoAtime(path.c_str(), O_RDONLY, 0);
  if (!fd) return errno != ENOENT && errno != ENOTDIR;
  std::optional<std::string> opened = ReadLink(FormatString("/proc/self/fd/%d", fd.Get()).c_str());
  if (!opened || *opened == path) return true;
  *result = std::move(*opened);
  return false;
}

}  // namespace

std::string CanonicalizePath(const std::string& path) {
  if (IsCloudPath(path)) {
    std::string stripped = path;
    StripTrailingSlashesDownTo(&stripped, 0);
    return stripped;
  }
  std::string collapsed = path;
  collapsed.erase(
      std::unique(collapsed.begin(), collapsed.end(), [](char a, char b) { return a == '/' && b == '/'; }),
      collapsed.end());
  StripTrailingSlashesDownTo(&collapsed, 0);
  if (collapsed.empty()) return path;
  std::string resolved = GetCanonicalPath(collapsed).value_or(collapsed);
  StripTrailingSlashesDownTo(&resolved, 1);
  return ResolveFinalLink(resolved);
}

std::optional<std::string> ResolvePathThroughLinks(std::string_view path) {
  if (IsCloudPath(path)) return MakeAbsolutePath(path);
  std::string absolute(path);
  if (!IsAbsolutePath(path)) {
    const std::optional<std::string> working_dir = GetCurrentDir();
    if (!working_dir) return std::nullopt;
    absolute = JoinPath(*working_dir, path);
  }
  // Components are taken in order, as the kernel takes them: a ".." after a
  // link goes up from where the link leads. What follows a component that
  // is missing does not exist either and holds no link.
  std::string resolved = "/";
  size_t missing = 0;
  for (const std::string& name : PathVector(absolute).tokens) {
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      resolved.erase(std::max<size_t>(resolved.rfind('/'), 1));
      if (missing > 0) --missing;
      continue;
    }
    std::string next = resolved.size() > 1 ? resolved + "/" + name : "/" + name;
    if (missing == 0) {
      struct stat st;
      if (lstat(next.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
        ++missing;
      } else if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        if (!realpath(next.c_str(), target)) return std::nullopt;
        next = target;
      }
    } else {
      ++missing;
    }
    resolved = std::move(next);
  }
  return resolved;
}

std::string ResolveFinalLink(const std::string& path) {
  if (!IsSymlinkPath(path.c_str()) || !CanAccess(path.c_str(), R_OK)) return path;
  return ReadLink(path.c_str()).value_or(path);
}

std::optional<std::string> FindNameByFileId(const std::string& path, const VavoFileInfo::FileID& id) {
  if (!id.IsSet()) return std::nullopt;
  std::string parent = PathVector(path).GetParentPath();
  std::vector<std::string> names;
  if (!ListDirectory(&names, parent.c_str(), true)) return std::nullopt;
  for (const std::string& name : names) {
    std::string candidate = parent + "/" + name;
    if (GetVavoFileInfo(candidate, 1).GetFileID() == id) return candidate;
  }
  return std::nullopt;
}

bool GetRealPathName(const std::string& path, std::string* result, RealPathSource source) {
  result->clear();
  return source == RealPathSource::kListing ? SpelledAsListed(path, result) : SpelledAsOpened(path, result);
}

}  // namespace zuza
