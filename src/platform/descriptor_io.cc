#include "platform/descriptor_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/log.h"

namespace zuza {

namespace {

std::atomic<uint32_t> g_creation_mask{0};

// The open flags of a mode; none for a value that is no OpenMode.
std::optional<int> FlagsOf(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      return O_RDONLY;
    case OpenMode::kReadWrite:
      return O_RDWR | O_CREAT;
    case OpenMode::kNewFile:
      // The path was just unlinked: a link that appears there meanwhile is
      // refused, never written through.
      return O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW;
    case OpenMode::kAppend:
      return O_RDWR | O_CREAT | O_APPEND;
    case OpenMode::kReadWriteExisting:
      return O_RDWR;
    case OpenMode::kCreateExclusive:
      return O_RDWR | O_CREAT | O_EXCL;
  }
  return std::nullopt;
}

// The flags, after the path was unlinked for a new file; none (reported) for
// a value that is no OpenMode.
std::optional<int> PrepareOpen(const char* path, OpenMode mode) {
  std::optional<int> flags = FlagsOf(mode);
  if (!LOG_ASSERT(flags.has_value())) {
    errno = EINVAL;
    return std::nullopt;
  }
  // A holder of the old file keeps its contents.
  if (mode == OpenMode::kNewFile) unlink(path);
  return flags;
}

}  // namespace

void InitFileCreationMask() {
  mode_t mask = umask(0);
  umask(mask);
  g_creation_mask.store(mask & 077, std::memory_order_relaxed);
}

uint32_t GetFileCreationMask() {
  return g_creation_mask.load(std::memory_order_relaxed);
}

UniqueFd OpenWithNoAtime(const char* path, int flags, uint32_t mode) {
  int fd = open(path, flags | O_NOATIME | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd == -1 && errno == EPERM) fd = open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  return UniqueFd(fd);
}

UniqueFd OpenFileDescriptor(const char* path, OpenMode mode, bool direct, int extra_flags, bool executable) {
  std::optional<int> flags = PrepareOpen(path, mode);
  if (!flags) return UniqueFd();
  int all_flags = *flags | extra_flags | (direct ? O_DIRECT : 0);
  uint32_t permissions = (executable ? 0777u : 0666u) & ~GetFileCreationMask();
  return OpenWithNoAtime(path, all_flags, permissions);
}

UniqueFd OpenFileForMode(const char* path, OpenMode mode) {
  std::optional<int> flags = PrepareOpen(path, mode);
  if (!flags) return UniqueFd();
  UniqueFd fd = OpenWithNoAtime(path, *flags | O_NOFOLLOW, 0600u & ~GetFileCreationMask());
  // Anything but the daemon user's own regular file (a device, a pipe, a
  // file another user planted) is refused, so no write lands elsewhere.
  struct stat st {};
  if (fd && (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
    fd.Reset();
    errno = EPERM;
  }
  if (!fd) {
    int error = errno;
    char text[256];
    LogLine("Can't open file %s with mode %d permissions %o - %d %S", path, *flags, 0600, error,
            strerror_r(error, text, sizeof text));
    errno = error;
  }
  return fd;
}

std::optional<size_t> ReadFileDescriptor(int fd, void* buffer, size_t count, const FileOffset* offset,
                                         bool partial) {
  size_t done = 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (done < count) {
    size_t want = count - done;
    ssize_t n = offset ? pread(fd, bytes + done, want, static_cast<off_t>(offset->offset + done))
                       : read(fd, bytes + done, want);
    if (n > 0) {
      done += static_cast<size_t>(n);
      if (partial) break;
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  return done;
}

bool WriteFileDescriptor(int fd, const void* data, size_t count, const FileOffset* offset) {
  size_t done = 0;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (done < count) {
    size_t want = count - done;
    ssize_t n = offset ? pwrite(fd, bytes + done, want, static_cast<off_t>(offset->offset + done))
                       : write(fd, bytes + done, want);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

std::optional<uint64_t> GetDescriptorSize(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace zuza
