#include "util/path_text.h"

#include <cstdlib>
#include <cstring>

#include "util/log.h"
#include "util/string/string.h"
#include "util/string/zkstr.h"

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

char* PathStripExtension(const char* path) {
  const char* extension = PathExtension(path);
  if (!path) return nullptr;
  return extension ? StrNDup(path, static_cast<size_t>(extension - 1 - path)) : StrDup(path);
}

bool SplitPath(const char* path, char** directory, char** name) {
  *directory = nullptr;
  *name = nullptr;
  if (!LOG_ASSERT(path)) return false;
  const char* slash = strrchr(path, '/');
  *directory = slash ? StrNDup(path, static_cast<size_t>(slash - path)) : StrDup("");
  *name = StrDup(slash ? slash + 1 : path);
  if (*directory && *name) return true;
  free(*directory);
  free(*name);
  *directory = nullptr;
  *name = nullptr;
  return false;
}

char* AppendExtension(const char* path, const char* extension) {
  if (!LOG_ASSERT(path)) return nullptr;
  if (!extension) return StrDup(path);
  size_t path_length = strlen(path);
  size_t extension_length = strlen(extension);
  char* result = static_cast<char*>(malloc(path_length + extension_length + 2));
  if (!result) return nullptr;
  memcpy(result, path, path_length);
  result[path_length] = '.';
  memcpy(result + path_length + 1, extension, extension_length + 1);
  return result;
}

void StripTrailingSlashes(char* path) {
  if (!LOG_ASSERT(path)) return;
  size_t length = strlen(path);
  while (length > kKeptPrefix && path[length - 1] == '/') path[--length] = '\0';
}

void CutAtLastSlash(char* path) {
  if (!LOG_ASSERT(path)) return;
  char* slash = strrchr(path, '/');
  if (!slash) return;
  if (static_cast<size_t>(slash - path) < kKeptPrefix) ++slash;
  *slash = '\0';
}

const char* NextPathComponentTemp(const char** cursor) {
  if (!cursor || !*cursor || !**cursor) return nullptr;
  const char* start = *cursor;
  const char* end = StrChrOrEnd(start, '/');
  char* component = StrNDup(start, static_cast<size_t>(end - start));
  while (*end == '/') ++end;
  *cursor = *end ? end : nullptr;
  return KeepThreadTemp2(component);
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
