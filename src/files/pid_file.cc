#include "files/pid_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/strfmt.h"
#include "files/pid_file_path.h"
#include "platform/descriptor_io.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/util_posix.h"
#include "program_version.h"

namespace zuza {

namespace {

// Bytes of a running daemon's pid text shown in the lock message.
constexpr size_t kShownPidBytes = 19;
constexpr size_t kReadPidBytes = 128;

}  // namespace

PidFile::PidFile(std::string storage_dir) : storage_dir_(std::move(storage_dir)) {}

std::string PidFile::GetPath() {
  if (path_.empty()) path_ = GetPidFilePath();
  if (path_.empty()) path_ = FormatString("%s/%s.pid", storage_dir_.c_str(), "vavo");
  return path_;
}

bool PidFile::TryLock(std::string* message) {
  if (fd_) return true;
  std::string path = GetPath();
  // The pid file may lie in a folder others can write (vavo.conf names it):
  // a link or another user's file there is refused, never written through.
  fd_ = OpenWithNoAtime(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
  if (!fd_) {
    *message = FormatString("Can't open pid file %s. %S", path.c_str(), GetErrorString(errno).c_str());
    return false;
  }
  struct stat st {};
  if (fstat(fd_.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    *message = FormatString("Can't use pid file %s: it is not a regular file of this user", path.c_str());
    fd_.Reset();
    return false;
  }
  if (flock(fd_.Get(), LOCK_EX | LOCK_NB) == 0) return true;
  *message = FormatString("Can't lock pid file. It seems %s is already running", ZUZA_PROGRAM_NAME);
  char running[kShownPidBytes + 1] = {};
  FileOffset start{0};
  std::optional<size_t> read = ReadFileDescriptor(fd_.Get(), running, kShownPidBytes, &start, false);
  if (read && *read > 0) *message += FormatString(" with pid %s", running);
  fd_.Reset();
  return false;
}

bool PidFile::Lock(std::string* message, int attempts, uint32_t pause_ms) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (TryLock(message)) return true;
    SleepMs(pause_ms);
  }
  return false;
}

bool PidFile::WritePid() {
  if (!fd_) return false;
  std::string text = FormatString("%u\n", static_cast<unsigned>(getpid()));
  FileOffset start{0};
  // Cut what an earlier, longer pid left: the file holds one pid only.
  return WriteFileDescriptor(fd_.Get(), text.data(), text.size(), &start) &&
         ftruncate(fd_.Get(), static_cast<off_t>(text.size())) == 0;
}

int64_t PidFile::ReadPid() {
  UniqueFd fd = OpenFileDescriptor(GetPath().c_str(), OpenMode::kRead, false, 0, false);
  if (!fd) return 0;
  char text[kReadPidBytes + 1] = {};
  if (!ReadFileDescriptor(fd.Get(), text, kReadPidBytes, nullptr, false)) return 0;
  return strtoll(text, nullptr, 10);
}

void PidFile::Close() {
  fd_.Reset();
}

}  // namespace zuza
