#include "files/directory_tree.h"

#include <sys/stat.h>

#include <optional>
#include <vector>

#include "files/file_attributes.h"
#include "files/file_copy.h"
#include "files/file_ops.h"
#include "files/fileutil.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

std::string WithTrailingSlash(const std::string& path) {
  return !path.empty() && path.back() == '/' ? path : path + '/';
}

// A directory that cannot be listed counts as empty.
std::vector<std::string> NamesIn(const std::string& directory) {
  std::vector<std::string> names;
  ListDirectoryMatching(&names, directory.c_str(), "*");
  return names;
}

}  // namespace

bool CopyDirectoryTree(const std::string& source, const std::string& target) {
  if (source.empty() || target.empty() || !DirectoryExists(source.c_str())) return false;
  std::string from = WithTrailingSlash(source);
  std::string to = WithTrailingSlash(target);
  if (!CreateDirectoryRecursive(to.c_str())) return false;
  bool complete = true;
  for (const std::string& name : NamesIn(from)) {
    std::string from_entry = from + name;
    std::string to_entry = to + name;
    struct stat st;
    if (!GetFileStatus(from_entry.c_str(), &st)) {
      complete = false;
    } else if (S_ISDIR(st.st_mode)) {
      if (!CopyDirectoryTree(from_entry, to_entry)) {
        complete = false;
      } else if (std::optional<uint32_t> attributes = GetFileAttributes(from_entry.c_str())) {
        SetFileAttributes(to_entry.c_str(), *attributes);
      }
    } else if (S_ISREG(st.st_mode)) {
      if (!CopyFile(from_entry.c_str(), to_entry.c_str())) complete = false;
    }
  }
  return complete;
}

uint64_t GetDirectorySize(const std::string& directory) {
  if (directory.empty() || !DirectoryExists(directory.c_str())) return 0;
  std::string from = WithTrailingSlash(directory);
  uint64_t total = 0;
  for (const std::string& name : NamesIn(from)) {
    std::string entry = from + name;
    struct stat st;
    if (!GetFileStatus(entry.c_str(), &st)) continue;
    if (S_ISREG(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
    if (S_ISDIR(st.st_mode)) total += GetDirectorySize(entry);
  }
  return total;
}

}  // namespace zuza
