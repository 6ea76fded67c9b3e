// Path forms of the portable operations (util_posix.h): canonical, absolute
// and joined paths.

#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/cloud_path.h"
#include "base/log.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

constexpr std::string_view kCloudRoot = "cloud:";

// Resolves empty, "." and ".." components of the text after root; ".." at the
// top is dropped, so nothing climbs above the root.
std::string NormalizeUnder(std::string_view root, std::string_view rest, bool trailing_slash) {
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view component = rest.substr(start, end - start);
    if (component == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!component.empty() && component != ".") {
      kept.push_back(component);
    }
    start = end + 1;
  }
  std::string result(root);
  result += '/';
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) result += '/';
    result += kept[i];
  }
  if (!kept.empty() && trailing_slash) result += '/';
  return result;
}

std::string Join(std::string_view a, std::string_view b, bool absolute_b_replaces) {
  if (a.empty() || (absolute_b_replaces && IsAbsolutePath(b))) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string joined(a);
  if (joined.back() != '/') joined += '/';
  joined += b;
  return joined;
}

}  // namespace

std::optional<std::string> GetCanonicalPath(std::string_view path) {
  std::optional<std::string> result;
  if (!IsCloudPath(path)) {
    char resolved[PATH_MAX];
    if (realpath(std::string(path).c_str(), resolved)) result = resolved;
  }
  if (!result) result = MakeAbsolutePath(path);
  if (result) LOG_ASSERT(result->front() == '/' || IsCloudPath(*result));
  return result;
}

bool SamePath(std::string_view a, std::string_view b) {
  std::optional<std::string> canonical_a = GetCanonicalPath(a);
  std::optional<std::string> canonical_b = GetCanonicalPath(b);
  return canonical_a && canonical_b && *canonical_a == *canonical_b;
}

bool IsAbsolutePath(std::string_view path) {
  return (!path.empty() && path.front() == '/') || IsCloudPath(path);
}

std::optional<std::string> MakeAbsolutePath(std::string_view path) {
  bool trailing_slash = !path.empty() && path.back() == '/';
  if (IsCloudPath(path)) return NormalizeUnder(kCloudRoot, path.substr(kCloudRoot.size()), trailing_slash);
  if (!path.empty() && path.front() == '/') return NormalizeUnder("", path.substr(1), trailing_slash);
  std::optional<std::string> full = GetCurrentDir();
  if (!full) return std::nullopt;
  *full += '/';
  *full += path;
  return NormalizeUnder("", std::string_view(*full).substr(1), trailing_slash);
}

std::string JoinPath(std::string_view a, std::string_view b) {
  return Join(a, b, true);
}

std::string JoinPathPlain(std::string_view a, std::string_view b) {
  return Join(a, b, false);
}

std::string GetCanonicalPathString(std::string_view path) {
  return GetCanonicalPath(path).value_or(std::string());
}

std::string JoinCanonicalPath(std::string_view folder, std::string_view name) {
  return GetCanonicalPathString(JoinPath(folder, name));
}

}  // namespace zuza
