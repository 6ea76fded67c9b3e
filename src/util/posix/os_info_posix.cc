#include "util/posix/os_info_posix.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdint>

#include "util/log.h"
#include "util/posix/osfile.h"
#include "util/posix/system_files.h"
#include "util/string/string.h"

namespace {

// Release files of larger size are not release notes and are not searched.
constexpr size_t kReleaseBufferSize = 9000;

struct ServerEditionMark {
  const char* file;
  const char* text;
};

constexpr ServerEditionMark kServerEditionMarks[] = {
    {"/etc/redhat-release", "Red Hat Enterprise Linux Server"},
    {"/etc/issue", "SUSE Linux Enterprise Server"},
    {"/etc/issue", "Red Hat Enterprise Linux Server"},
    {"/etc/SuSE-release", "SUSE Linux Enterprise Server"},
};

bool FileNamesEdition(const char* file, const char* text) {
  int64_t slot = OpenFileDescriptor(SystemFilePath(file).c_str(), 0, false, 0, 0, false);
  if (slot == -1) return false;
  int fd = static_cast<int>(slot);
  bool found = false;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size < static_cast<off_t>(kReleaseBufferSize)) {
    char buffer[kReleaseBufferSize];
    uint32_t done = 0;
    if (ReadFileDescriptor(fd, buffer, kReleaseBufferSize - 1, &done, nullptr, false) && done > 0) {
      buffer[done] = '\0';
      found = StrCaseStr(buffer, text) != nullptr;
    }
  }
  CloseFileDescriptor(&slot);
  return found;
}

}  // namespace

OSInfo::OSInfo() : OSInfo(&uname) {}

OSInfo::OSInfo(UnameCall call) {
  struct utsname names;
  if (call(&names) == 0) {
    sysname = names.sysname;
    release = names.release;
    version = names.version;
    machine = names.machine;
  } else {
    LogAssertFailed(__FILE__, __LINE__);
    sysname = release = version = machine = "unknown";
  }
  for (const ServerEditionMark& mark : kServerEditionMarks) {
    if (is_server) break;
    is_server = FileNamesEdition(mark.file, mark.text);
  }
}
