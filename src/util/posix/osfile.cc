#include "util/posix/osfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "util/log.h"

namespace {

std::atomic<uint32_t> g_creation_mask{0};

constexpr int kOpenModeFlags[] = {
    O_RDONLY,                     // 0
    O_RDWR | O_CREAT,             // 1
    O_RDWR | O_CREAT | O_TRUNC,   // 2
    O_RDONLY,                     // 3
    O_RDWR | O_CREAT | O_APPEND,  // 4
    O_RDWR,                       // 5
    O_RDWR | O_CREAT | O_EXCL,    // 6
};

bool IsOpenMode(int mode) {
  return mode >= 0 && mode < static_cast<int>(sizeof kOpenModeFlags / sizeof kOpenModeFlags[0]);
}

// Mode 2 starts a new file: a holder of the old one keeps its contents.
constexpr int kNewFileMode = 2;

}  // namespace

void InitFileCreationMask() {
  mode_t mask = umask(0);
  umask(mask);
  g_creation_mask.store(mask & 077, std::memory_order_relaxed);
}

uint32_t GetFileCreationMask() {
  return g_creation_mask.load(std::memory_order_relaxed);
}

int OpenWithNoAtime(const char* path, int flags, uint32_t mode) {
  int fd = open(path, flags | O_NOATIME | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd == -1 && errno == EPERM) fd = open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  return fd;
}

int OpenFileDescriptor(const char* path, int mode, bool direct, int extra_flags, int /*reserved*/,
                       bool executable) {
  if (!LOG_ASSERT(IsOpenMode(mode))) return -1;
  int flags = kOpenModeFlags[mode] | extra_flags;
  if (mode == kNewFileMode) unlink(path);
  if (direct) flags |= O_DIRECT;
  uint32_t permissions = (executable ? 0777u : 0666u) & ~GetFileCreationMask();
  return OpenWithNoAtime(path, flags, permissions);
}

int OpenFileForMode(const char* path, int mode) {
  if (!LOG_ASSERT(IsOpenMode(mode))) return -1;
  int flags = kOpenModeFlags[mode];
  if (mode == kNewFileMode) unlink(path);
  int fd = OpenWithNoAtime(path, flags, 0600u & ~GetFileCreationMask());
  if (fd == -1) {
    int error = errno;
    char text[256];
    LogLine("Can't open file %s with mode %d permissions %o - %d %S", path, flags, 0600, error,
            strerror_r(error, text, sizeof text));
    errno = error;
  }
  return fd;
}

void CloseFileDescriptor(int64_t* slot) {
  if (*slot == -1) return;
  close(static_cast<int>(*slot));
  *slot = -1;
}

bool ReadFileDescriptor(int fd, void* buffer, uint32_t count, uint32_t* done, const FileOffset* offset,
                        bool partial) {
  *done = 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (*done < count) {
    size_t want = count - *done;
    ssize_t n = offset ? pread(fd, bytes + *done, want, static_cast<off_t>(offset->offset + *done))
                       : read(fd, bytes + *done, want);
    if (n > 0) {
      *done += static_cast<uint32_t>(n);
      if (partial) return true;
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool WriteFileDescriptor(int fd, const void* data, uint32_t count, uint32_t* done, const FileOffset* offset,
                         bool partial) {
  *done = 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (*done < count) {
    size_t want = count - *done;
    ssize_t n = offset ? pwrite(fd, bytes + *done, want, static_cast<off_t>(offset->offset + *done))
                       : write(fd, bytes + *done, want);
    if (n > 0) {
      *done += static_cast<uint32_t>(n);
      if (partial) return true;
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

int64_t GetFileSize(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return -1;
  return st.st_size;
}

std::string ReadLink(const char* path, int* error) {
  std::vector<char> buffer(4096, '\0');
  ssize_t n;
  while ((n = readlink(path, buffer.data(), buffer.size())) >= static_cast<ssize_t>(buffer.size()))
    buffer.resize(buffer.size() * 2, '\0');
  if (n < 0) {
    if (error) *error = errno;
    return std::string();
  }
  // A target holding a NUL byte ends there, as the C string it is used as.
  return std::string(buffer.data(), strnlen(buffer.data(), static_cast<size_t>(n)));
}

int MakeDirectoryWithMode(const char* path, uint32_t mode, bool existing_allowed) {
  errno = 0;
  if (mkdir(path, static_cast<mode_t>((mode & 0777) & ~GetFileCreationMask())) == 0) return 0;
  if (errno != EEXIST || !existing_allowed) return -1;
  // Only a directory (or a link to one) stands in for the one asked for: a
  // file in its place must not pass for success.
  struct stat st;
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = 0;
    return 0;
  }
  errno = EEXIST;
  return -1;
}
