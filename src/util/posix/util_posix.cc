#include "util/posix/util_posix.h"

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

#include "util/cloud_path.h"
#include "util/log.h"
#include "util/posix/osfile.h"
#include "util/posix/system_files.h"
#include "util/string/strfmt.h"

namespace {

constexpr int kNewFileMode = 2;
// ReadFdChecked's answer for a file that ended before the count.
constexpr int kShortRead = 2;
constexpr int64_t kNoKnownLimit = -2;
constexpr long kFatSuperMagic = 0x4D44;
// Half of the largest stack buffer the daemon allows (500,000 bytes).
constexpr int kMaxExecutablePathBuffer = 250000;

bool WriteAllAndClose(int fd, const void* data, size_t length) {
  if (fd == -1) return false;
  bool ok = true;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The primitive moves at most 4 GiB - 1 per call.
  while (ok && length > 0) {
    uint32_t chunk = length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length);
    uint32_t done = 0;
    ok = WriteFileDescriptor(fd, bytes, chunk, &done, nullptr, false);
    bytes += done;
    length -= done;
  }
  int64_t slot = fd;
  CloseFileDescriptor(&slot);
  return ok;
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

bool WriteWholeFile(const char* path, const void* data, size_t length) {
  return WriteAllAndClose(OpenFileForMode(path, kNewFileMode), data, length);
}

bool WriteWholeFileShared(const char* path, const void* data, size_t length) {
  return WriteAllAndClose(OpenFileDescriptor(path, kNewFileMode, false, 0, 0, false), data, length);
}

int ReadFdChecked(int fd, void* buffer, uint32_t length) {
  uint32_t done = 0;
  if (!ReadFileDescriptor(fd, buffer, length, &done, nullptr, false)) return errno;
  return done == length ? 0 : kShortRead;
}

int WriteFdAll(int fd, const void* data, uint32_t length) {
  uint32_t done = 0;
  return WriteFileDescriptor(fd, data, length, &done, nullptr, false) ? 0 : errno;
}

bool GetFileSizeOf(const char* path, int64_t* size) {
  *size = GetFileSize(path);
  return *size != -1;
}

bool GetFileTimeFd(int fd, FileTimeWords* time) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  time->seconds = st.st_mtime;
  time->reserved = 0;
  return true;
}

int64_t GetMaxFileSize(const char* path) {
  struct statfs fs;
  if (statfs(path, &fs) != 0) return kNoKnownLimit;
  int64_t limit = fs.f_type == kFatSuperMagic ? 4294967295 : kNoKnownLimit;
  struct rlimit rl;
  if (getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur < static_cast<uint64_t>(limit))
    limit = static_cast<int64_t>(rl.rlim_cur);
  return limit;
}

bool CreateDirectoryRecursive(const char* path) {
  if (IsCloudPath(path)) return true;
  if (!LOG_ASSERT(path)) return false;
  std::string prefix;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' && p != path) {
      prefix.assign(path, static_cast<size_t>(p - path));
      if (MakeDirectoryWithMode(prefix.c_str(), 0777, true) != 0) return false;
    }
  }
  return true;
}

char* GetCurrentDir() {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer)) return strdup(buffer);
  return errno == ERANGE ? getcwd(nullptr, 0) : nullptr;
}

size_t GetExecutablePathInto(const void* module, char* buffer, int size) {
  if (!LOG_ASSERT(module == nullptr)) {
    errno = ENOSYS;
    return 0;
  }
  if (size < 0 || size >= kMaxExecutablePathBuffer) FatalAssert(__FILE__, __LINE__);
  std::vector<char> target(static_cast<size_t>(size) + 1, '\0');
  ssize_t n = readlink(SystemFilePath("/proc/self/exe").c_str(), target.data(), static_cast<size_t>(size));
  if (n <= 0) return 0;
  if (n == size) {
    errno = ENOBUFS;
    target[static_cast<size_t>(size) - 1] = '\0';
  }
  FormatToBuffer(buffer, static_cast<size_t>(size), "%S", target.data());
  return static_cast<size_t>(n);
}

std::string GetEnvString(const char* name) {
  const char* value = getenv(name);
  return value ? std::string(value) : std::string();
}

std::string StringFromCString(const char* text) {
  return text ? std::string(text) : std::string();
}

ssize_t GetXattr(const std::string& path, const std::string& name, void* buffer, size_t size) {
  return lgetxattr(path.c_str(), name.c_str(), buffer, size);
}

int SetXattr(const std::string& path, const std::string& name, const void* data, size_t size) {
  return lsetxattr(path.c_str(), name.c_str(), data, size, 0);
}

int RemoveXattr(const std::string& path, const std::string& name) {
  return lremovexattr(path.c_str(), name.c_str());
}

ssize_t ListXattrs(const std::string& path, char* buffer, size_t size) {
  return llistxattr(path.c_str(), buffer, size);
}

void SleepMs(uint32_t milliseconds) {
  timespec duration{static_cast<time_t>(milliseconds / 1000),
                    static_cast<long>(milliseconds % 1000) * 1000000};
  nanosleep(&duration, nullptr);
}

int64_t RaiseOpenFileLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  rl.rlim_cur = rl.rlim_max < 8192 ? rl.rlim_max : 8192;
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
  return static_cast<int64_t>(rl.rlim_cur);
}

int64_t GetPeakResidentSize() {
  struct rusage usage;
  return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : 0;
}

int64_t GetUnsharedDataSize() {
  struct rusage usage;
  return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_idrss : 0;
}

std::string GetSystemLanguageCode() {
  return "en";
}

std::string GetSystemCountryCode() {
  return "us";
}

std::string GetHostNameOrUnknown() {
  char name[256];
  if (gethostname(name, sizeof name) != 0) {
    int error = errno;
    char text[256];
    LogLine("Can't obtain computer name:  %d %s", error, strerror_r(error, text, sizeof text));
    return "unknown";
  }
  name[sizeof name - 1] = '\0';
  return name;
}

void UpdateOfferHook() {}
