#include "fs/util/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "fs/util/osfile.h"
#include "util/log.h"
#include "util/posix/util_posix.h"
#include "util/string/strfmt.h"

namespace {

constexpr uint32_t kCopyBufferSize = 16 * 1024;
// Attempts at a free temporary name before a cross-device move gives up.
constexpr int kTemporaryNameAttempts = 100;

std::atomic<uint32_t> g_move_counter{0};

struct ErrorText {
  explicit ErrorText(int error) : text(strerror_r(error, buffer, sizeof buffer)) {}
  char buffer[256];
  const char* text;
};

bool CopyDescriptor(int in, int out, const char* source, const char* target) {
  uint8_t buffer[kCopyBufferSize];
  for (;;) {
    uint32_t count = 0;
    if (!ReadFileDescriptor(in, buffer, sizeof buffer, &count, nullptr, true)) {
      int error = errno;
      LogLine("Can't read from file %S - %d %s", source, error, ErrorText(error).text);
      errno = error;
      return false;
    }
    if (count == 0) return true;
    int error = WriteFdAll(out, buffer, count);
    if (error != 0) {
      LogLine("Can't write %d bytes to file %S - %d %s", count, target, error, ErrorText(error).text);
      errno = error;
      return false;
    }
  }
}

// The source opened for reading with its status, or -1 (logged).
int OpenSource(const char* source, struct stat* st) {
  int in = OpenWithNoAtime(source, O_RDONLY, 0);
  if (in == -1) {
    int error = errno;
    LogLine("Can't copy file %S - %d %s", source, error, ErrorText(error).text);
    errno = error;
    return -1;
  }
  if (fstat(in, st) != 0) {
    int error = errno;
    LogLine("Can't stat file %S - %d %s", source, error, ErrorText(error).text);
    CloseDescriptorKeepingErrno(in);
    errno = error;
    return -1;
  }
  return in;
}

void LogCreateFailure(const char* source, const char* target) {
  int error = errno;
  LogLine("Can't copy file %S to %S - %d %s", source, target, error, ErrorText(error).text);
  errno = error;
}

// A new file beside the target that nothing else uses, so a name that
// happens to exist there is never overwritten.
int CreateTemporaryBeside(const std::string& target, mode_t mode, std::string* temporary) {
  std::string directory = target.substr(0, target.rfind('/') + 1);
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    uint32_t number = g_move_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    *temporary = directory + FormatString(".~move-%08x-%04x", static_cast<unsigned>(getpid()), number);
    int fd = open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd != -1 || errno != EEXIST) return fd;
  }
  return -1;
}

bool MoveAcrossDevices(const char* source, const char* target) {
  struct stat st;
  int in = OpenSource(source, &st);
  if (in == -1) return false;
  std::string temporary;
  int out = CreateTemporaryBeside(target, st.st_mode & 0777, &temporary);
  if (out == -1) {
    LogCreateFailure(source, temporary.c_str());
    CloseDescriptorKeepingErrno(in);
    return false;
  }
  bool copied = CopyDescriptor(in, out, source, temporary.c_str()) && fsync(out) == 0;
  CloseDescriptorKeepingErrno(in);
  CloseDescriptorKeepingErrno(out);
  if (!copied || rename(temporary.c_str(), target) != 0) {
    int error = errno;
    unlink(temporary.c_str());
    errno = error;
    return false;
  }
  return unlink(source) == 0;
}

}  // namespace

bool CopyFile(const char* source, const char* target) {
  if (DirectoryExists(source)) return false;
  struct stat st;
  int in = OpenSource(source, &st);
  if (in == -1) return false;
  unlink(target);
  int out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
  if (out == -1) {
    LogCreateFailure(source, target);
    CloseDescriptorKeepingErrno(in);
    return false;
  }
  bool copied = CopyDescriptor(in, out, source, target);
  CloseDescriptorKeepingErrno(in);
  CloseDescriptorKeepingErrno(out);
  return copied;
}

bool MoveFileReplacing(const char* source, const char* target) {
  if (!LOG_ASSERT(strcmp(source, target) != 0)) return true;
  if (!IsRegularFile(source)) return false;
  // rename replaces the target atomically; removing it first would leave
  // nothing in place when the move then failed.
  if (rename(source, target) == 0) return true;
  if (errno != EXDEV) return false;
  return MoveAcrossDevices(source, target);
}
