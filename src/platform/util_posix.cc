#include "platform/util_posix.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/cloud_path.h"
#include "base/log.h"
#include "platform/descriptor_io.h"

namespace zuza {

namespace {

constexpr long kFatSuperMagic = 0x4D44;
constexpr uint64_t kFatMaxFileSize = 4294967295;

// A size or count from a call that answers -1 on failure.
std::optional<size_t> SizeOrNone(ssize_t result) {
  if (result < 0) return std::nullopt;
  return static_cast<size_t>(result);
}

std::optional<struct rlimit> OpenFileLimits() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return std::nullopt;
  return rl;
}

std::optional<struct rusage> OwnUsage() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
  return usage;
}

}  // namespace

void* AlignedAlloc(size_t size, size_t alignment) {
  // posix_memalign wants a multiple of the pointer size; any smaller power of
  // two is met by that alignment too.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* memory = nullptr;
  if (posix_memalign(&memory, alignment, size) != 0) return nullptr;
  return memory;
}

void AlignedFree(void* memory) {
  free(memory);
}

std::optional<uint64_t> GetFileSize(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<std::string> ReadLink(const char* path) {
  std::vector<char> buffer(4096, '\0');
  ssize_t n;
  while ((n = readlink(path, buffer.data(), buffer.size())) >= static_cast<ssize_t>(buffer.size()))
    buffer.resize(buffer.size() * 2, '\0');
  if (n < 0) return std::nullopt;
  // A target holding a NUL byte ends there, as the C string it is used as.
  return std::string(buffer.data(), strnlen(buffer.data(), static_cast<size_t>(n)));
}

bool GetFileTimeFd(int fd, FileTimeWords* time) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  time->seconds = st.st_mtime;
  time->reserved = 0;
  return true;
}

std::optional<uint64_t> GetMaxFileSize(const char* path) {
  struct statfs fs;
  if (statfs(path, &fs) != 0) return std::nullopt;
  std::optional<uint64_t> limit;
  if (fs.f_type == kFatSuperMagic) limit = kFatMaxFileSize;
  struct rlimit rl;
  if (getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && (!limit || rl.rlim_cur < *limit))
    limit = static_cast<uint64_t>(rl.rlim_cur);
  return limit;
}

bool MakeDirectoryWithMode(const char* path, uint32_t mode, bool existing_allowed) {
  errno = 0;
  if (mkdir(path, static_cast<mode_t>((mode & 0777) & ~GetFileCreationMask())) == 0) return true;
  if (errno != EEXIST || !existing_allowed) return false;
  // Only a directory (or a link to one) stands in for the one asked for: a
  // file in its place must not pass for success.
  struct stat st;
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = 0;
    return true;
  }
  errno = EEXIST;
  return false;
}

bool CreateDirectoryRecursive(const char* path) {
  if (IsCloudPath(path)) return true;
  if (!LOG_ASSERT(path)) return false;
  std::string prefix;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' && p != path) {
      prefix.assign(path, static_cast<size_t>(p - path));
      if (!MakeDirectoryWithMode(prefix.c_str(), 0777, true)) return false;
    }
  }
  return true;
}

std::optional<std::string> GetCurrentDir() {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer)) return std::string(buffer);
  if (errno != ERANGE) return std::nullopt;
  // Deeper than the buffer: the C library sizes one itself.
  char* long_path = getcwd(nullptr, 0);
  if (!long_path) return std::nullopt;
  std::string path(long_path);
  free(long_path);
  return path;
}

std::string GetEnvString(const char* name) {
  const char* value = getenv(name);
  return value ? std::string(value) : std::string();
}

std::optional<size_t> GetXattr(const std::string& path, const std::string& name, void* buffer, size_t size) {
  return SizeOrNone(lgetxattr(path.c_str(), name.c_str(), buffer, size));
}

bool SetXattr(const std::string& path, const std::string& name, const void* data, size_t size) {
  return lsetxattr(path.c_str(), name.c_str(), data, size, 0) == 0;
}

bool RemoveXattr(const std::string& path, const std::string& name) {
  return lremovexattr(path.c_str(), name.c_str()) == 0;
}

std::optional<size_t> ListXattrs(const std::string& path, char* buffer, size_t size) {
  return SizeOrNone(llistxattr(path.c_str(), buffer, size));
}

void SleepMs(uint32_t milliseconds) {
  timespec duration{static_cast<time_t>(milliseconds / 1000),
                    static_cast<long>(milliseconds % 1000) * 1000000};
  nanosleep(&duration, nullptr);
}

std::optional<uint64_t> RaiseOpenFileLimit() {
  std::optional<struct rlimit> rl = OpenFileLimits();
  if (!rl) return std::nullopt;
  if (rl->rlim_cur != rl->rlim_max) {
    rl->rlim_cur = rl->rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &*rl) != 0) return std::nullopt;
  }
  return static_cast<uint64_t>(rl->rlim_cur);
}

std::optional<uint64_t> GetOpenFileLimit() {
  const std::optional<struct rlimit> rl = OpenFileLimits();
  if (!rl) return std::nullopt;
  return static_cast<uint64_t>(rl->rlim_cur);
}

std::optional<uint64_t> GetPeakResidentSize() {
  const std::optional<struct rusage> usage = OwnUsage();
  if (!usage) return std::nullopt;
  return static_cast<uint64_t>(usage->ru_maxrss);
}

std::optional<uint64_t> GetUnsharedDataSize() {
  const std::optional<struct rusage> usage = OwnUsage();
  if (!usage) return std::nullopt;
  return static_cast<uint64_t>(usage->ru_idrss);
}

std::string GetSystemLanguageCode() {
  return "en";
}

std::string GetSystemCountryCode() {
  return "us";
}

void UpdateOfferHook() {}

}  // namespace zuza
