#include "base/path_text.h"

#include <cstring>

#include "base/log.h"
#include "base/string.h"

namespace zuza {

namespace {

// The first 3 bytes of a path are never cut away: they may be all there is
// of a root.
constexpr size_t kKeptPrefix = 3;

}  // namespace

const char* PathFileName(const char* path) {
  if (!LOG_ASSERT(path)) return nullptr;
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char* PathExtension(const char* path) {
  const char* name = PathFileName(path);
  if (!name) return nullptr;
  const char* dot = strrchr(name, '.');
  return dot ? dot + 1 : nullptr;
}

std::string PathStripExtension(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t name = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  bool has_extension = dot != std::string_view::npos && dot >= name;
  return std::string(has_extension ? path.substr(0, dot) : path);
}

std::string JoinPathComponents(const std::vector<std::string>& components, char separator) {
  std::string joined;
  for (size_t i = 0; i < components.size(); ++i) {
    if (components[i].empty()) continue;
    joined += components[i];
    if (i + 1 < components.size()) joined += separator;
  }
  return joined;
}

std::pair<std::string, std::string> SplitPath(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {std::string(), std::string(path)};
  return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

std::string AppendExtension(std::string_view path, const char* extension) {
  std::string result(path);
  if (extension) result.append(".").append(extension);
  return result;
}

void StripTrailingSlashes(std::string* path) {
  while (path->size() > kKeptPrefix && path->back() == '/') path->pop_back();
}

void CutAtLastSlash(std::string* path) {
  size_t slash = path->rfind('/');
  if (slash == std::string::npos) return;
  path->resize(slash < kKeptPrefix ? slash + 1 : slash);
}

std::optional<std::string_view> NextPathComponent(std::optional<std::string_view>* cursor) {
  if (!*cursor || (*cursor)->empty()) return std::nullopt;
  std::string_view component = **cursor;
  std::optional<std::string_view> rest = SplitAtChar(&component, '/');
  size_t next = rest ? rest->find_first_not_of('/') : std::string_view::npos;
  *cursor = next == std::string_view::npos ? std::nullopt : std::optional(rest->substr(next));
  return component;
}

bool IsPathUnder(const std::string& directory, const std::string& path) {
  return directory.size() < path.size() && path.compare(0, directory.size(), directory) == 0 &&
         path[directory.size()] == '/';
}

std::string PathRelativeTo(const std::string& directory, const std::string& path) {
  LOG_ASSERT(IsPathUnder(directory, path));
  size_t start = directory.size() + 1;
  return start < path.size() ? path.substr(start) : std::string();
}

}  // namespace zuza
