#include "files/path_lookup.h"

#include <fcntl.h>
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
  std::optional<std::string> absolute = MakeAbsolutePath(path);
  if (!absolute || IsCloudPath(*absolute)) return absolute;
  PathVector components(*absolute);
  size_t existing = components.tokens.size();
  while (existing > 0 && IsPathMissing(components.ToString(existing).c_str())) --existing;
  char resolved[PATH_MAX];
  if (!realpath(existing > 0 ? components.ToString(existing).c_str() : "/", resolved)) return std::nullopt;
  std::string result = resolved;
  for (size_t i = existing; i < components.tokens.size(); ++i) {
    if (result.back() != '/') result += '/';
    result += components.tokens[i];
  }
  return result;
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
