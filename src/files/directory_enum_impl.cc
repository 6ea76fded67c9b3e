#include "files/directory_enum_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/utf8.h"
#include "files/file_names.h"

namespace zuza {

DirectoryEntryType DirectoryEntryTypeFromDirent(unsigned char d_type) {
  switch (d_type) {
    case DT_DIR:
      return DirectoryEntryType::kDirectory;
    case DT_REG:
      return DirectoryEntryType::kFile;
    case DT_LNK:
      return DirectoryEntryType::kSymlink;
    default:
      return DirectoryEntryType::kUnknown;
  }
}

DirectoryEnumImpl::DirectoryEnumImpl(const std::string& path, FolderLink link) {
  if (path.empty()) return;
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link == FolderLink::kRefuse ? O_NOFOLLOW : 0);
  const int fd = open(path.c_str(), flags);
  if (fd != -1) dir = fdopendir(fd);
  if (!dir) {
    error = errno;
    if (fd != -1) close(fd);
    return;
  }
  Advance();
}

DirectoryEnumImpl::~DirectoryEnumImpl() {
  Close();
}

DirectoryEntryType DirectoryEnumImpl::GetEntryType() const {
  return DirectoryEntryTypeFromDirent(entry->d_type);
}

std::string DirectoryEnumImpl::GetName() const {
  return entry->d_name;
}

bool DirectoryEnumImpl::Next() {
  // A closed listing has given its last element (an error element included):
  // answering IsValid here would hand a walk the same error for ever.
  if (!dir) return false;
  Advance();
  return IsValid();
}

void DirectoryEnumImpl::Advance() {
  for (;;) {
    errno = 0;
    const dirent* next = readdir(dir);
    if (!next) {
      error = errno;
      Close();
      entry = nullptr;
      return;
    }
    if (IsDotOrDotDot(next->d_name) || !IsValidUtf8(next->d_name)) continue;
    entry = next;
    return;
  }
}

void DirectoryEnumImpl::Close() {
  if (dir) closedir(dir);
  dir = nullptr;
}

}  // namespace zuza
