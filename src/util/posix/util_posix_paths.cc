// Path forms of the portable operations (util_posix.h): canonical, absolute
// and joined paths.

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/cloud_path.h"
#include "util/log.h"
#include "util/posix/util_posix.h"

namespace {

constexpr std::string_view kCloudRoot = "cloud:";

char* DupString(const std::string& text) {
  return strdup(text.c_str());
}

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

char* Join(const char* a, const char* b, bool absolute_b_replaces) {
  if (!a || !*a || (absolute_b_replaces && IsAbsolutePath(b))) return b ? strdup(b) : nullptr;
  if (!b || !*b) return strdup(a);
  std::string joined(a);
  if (joined.back() != '/') joined += '/';
  joined += b;
  return DupString(joined);
}

}  // namespace

char* GetCanonicalPath(const char* path) {
  if (!path) path = "";
  char* result = nullptr;
  if (!IsCloudPath(path)) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved)) result = strdup(resolved);
  }
  if (!result) result = MakeAbsolutePath(path);
  if (result) LOG_ASSERT(result[0] == '/' || IsCloudPath(result));
  return result;
}

bool SamePath(const char* a, const char* b) {
  char* canonical_a = GetCanonicalPath(a);
  char* canonical_b = GetCanonicalPath(b);
  bool same = canonical_a && canonical_b && strcmp(canonical_a, canonical_b) == 0;
  free(canonical_a);
  free(canonical_b);
  return same;
}

bool IsAbsolutePath(const char* path) {
  return path && (path[0] == '/' || IsCloudPath(path));
}

char* MakeAbsolutePath(const char* path) {
  if (!path) return nullptr;
  std::string_view text(path);
  bool trailing_slash = !text.empty() && text.back() == '/';
  if (IsCloudPath(path))
    return DupString(NormalizeUnder(kCloudRoot, text.substr(kCloudRoot.size()), trailing_slash));
  if (path[0] == '/') return DupString(NormalizeUnder("", text.substr(1), trailing_slash));
  char* cwd = GetCurrentDir();
  if (!cwd) return nullptr;
  std::string full(cwd);
  free(cwd);
  full += '/';
  full += path;
  return DupString(NormalizeUnder("", std::string_view(full).substr(1), trailing_slash));
}

char* JoinPath(const char* a, const char* b) {
  return Join(a, b, true);
}

char* JoinPathPlain(const char* a, const char* b) {
  return Join(a, b, false);
}

char* BaseNameDup(const char* path) {
  if (!LOG_ASSERT(path)) return nullptr;
  const char* slash = strrchr(path, '/');
  return strdup(slash ? slash + 1 : path);
}
