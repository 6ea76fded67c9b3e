#include "files/directory_enum_impl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "base/log.h"
#include "base/no_destructor.h"
#include "base/utf8.h"
#include "files/file_names.h"

namespace zuza {

namespace {

// Says once per path that a name which is not valid UTF-8 is left out: such
// a name is never indexed, and every later listing of its folder meets it
// again. The record is process-wide and never freed: listings run on any
// thread until exit.
void ReportInvalidUtf8Name(const std::string& path) {
  static NoDestructor<std::mutex> mutex;
  static NoDestructor<std::set<std::string>> reported;
  {
    std::lock_guard<std::mutex> lock(*mutex);
    if (!reported->insert(path).second) return;
  }
  LogLine("VavoFolderScanner: Skiping file '%s' with invalid UTF8 file name", path.c_str());
}

}  // namespace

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

DirectoryEnumImpl::DirectoryEnumImpl(const std::string& path, RootSymlink link) : path_(path) {
  if (path.empty()) return;
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link == RootSymlink::kRefuse ? O_NOFOLLOW : 0);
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
    if (IsDotOrDotDot(next->d_name)) continue;
    if (!IsValidUtf8(next->d_name)) {
      ReportInvalidUtf8Name(path_ + "/" + next->d_name);
      continue;
    }
    entry = next;
    return;
  }
}

void DirectoryEnumImpl::Close() {
  if (dir) closedir(dir);
  dir = nullptr;
}

}  // namespace zuza
