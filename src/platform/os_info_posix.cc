#include "platform/os_info_posix.h"

#include <sys/utsname.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/string.h"
#include "platform/system_files.h"
#include "platform/whole_file.h"

namespace zuza {

namespace {

// Larger release files are not release notes and are not searched.
constexpr uint64_t kReleaseFileCap = 8999;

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
  std::optional<ByteVector> release = ReadWholeFile(SystemFilePath(file).c_str(), kReleaseFileCap);
  if (!release) return false;
  // Searched as the C string it is: up to a NUL byte, if it holds one.
  std::string contents(release->begin(), release->end());
  return StrCaseStr(contents.c_str(), text) != nullptr;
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

}  // namespace zuza
