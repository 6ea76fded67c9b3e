#include "files/file_ops.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "base/cloud_path.h"
#include "files/path_vector.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

bool LstatMode(const char* path, mode_t* mode) {
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  *mode = st.st_mode;
  return true;
}

// Both times at whole seconds.
void FillTimes(struct timeval times[2], int64_t time) {
  for (int i = 0; i < 2; ++i) {
    times[i].tv_sec = static_cast<time_t>(time);
    times[i].tv_usec = 0;
  }
}

bool IsNothingThere(int error) {
  return error == ENOENT || error == ENOTDIR;
}

}  // namespace

std::optional<uint64_t> SetFilePointer(int fd, int64_t distance, int origin) {
  off_t position = lseek(fd, static_cast<off_t>(distance), origin);
  if (position == -1) return std::nullopt;
  return static_cast<uint64_t>(position);
}

bool SeekFileDescriptor(int fd, uint64_t offset) {
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET) != -1;
}

std::optional<uint64_t> GetFilePosition(int fd) {
  return SetFilePointer(fd, 0, SEEK_CUR);
}

bool SetEndOfFile(int fd) {
  off_t position = lseek(fd, 0, SEEK_CUR);
  return position != -1 && ftruncate(fd, position) == 0;
}

bool TruncateFileDescriptor(int fd, uint64_t length) {
  return ftruncate(fd, static_cast<off_t>(length)) == 0;
}

bool GetFileStatus(const char* path, struct stat* st) {
  return lstat(path, st) == 0;
}

std::optional<uint64_t> GetFileSizeIn(const char* directory, const char* name) {
  std::string path = JoinPath(directory, name);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return std::nullopt;
  }
  return static_cast<uint64_t>(st.st_size);
}

std::optional<int64_t> GetFileMTime(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return std::nullopt;
  return st.st_mtime;
}

std::optional<int64_t> GetFileCTime(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return std::nullopt;
  return st.st_ctime;
}

bool IsRegularFile(const char* path) {
  mode_t mode;
  return LstatMode(path, &mode) && S_ISREG(mode);
}

bool IsSymlinkPath(const char* path) {
  mode_t mode;
  return LstatMode(path, &mode) && S_ISLNK(mode);
}

bool IsPathMissing(const char* path) {
  struct stat st;
  return lstat(path, &st) != 0 && IsNothingThere(errno);
}

bool DirectoryExists(const char* path) {
  if (IsCloudPath(path)) return true;
  mode_t mode;
  return LstatMode(path, &mode) && S_ISDIR(mode);
}

bool IsOnOtherDevice(const char* a, const char* b) {
  struct stat st_a, st_b;
  if (lstat(a, &st_a) != 0 || lstat(b, &st_b) != 0) return false;
  return st_a.st_dev != st_b.st_dev;
}

bool CanAccess(const char* path, int mode) {
  return access(path, mode) == 0;
}

std::optional<int64_t> GetFreeDiskSpace(const char* path) {
  struct statfs fs;
  if (statfs(path, &fs) != 0) return std::nullopt;
  return static_cast<int64_t>(fs.f_bavail) * static_cast<int64_t>(fs.f_bsize);
}

std::optional<int64_t> GetFreeDiskSpaceNear(const char* path) {
  if (IsCloudPath(path)) return INT64_MAX;
  // Components are dropped from the end until a prefix exists: a path that
  // names nothing yet is measured on the volume it would be created on.
  PathVector components(path);
  struct stat st;
  for (size_t count = components.tokens.size(); count > 0; --count) {
    std::string prefix = components.ToString(count);
    if (lstat(prefix.c_str(), &st) == 0 || !IsNothingThere(errno)) return GetFreeDiskSpace(prefix.c_str());
  }
  return GetFreeDiskSpace(components.absolute ? "/" : ".");
}

bool SetFileTimes(const char* path, int64_t time) {
  struct timeval times[2];
  FillTimes(times, time);
  return utimes(path, times) == 0;
}

bool SetLinkTimes(const char* path, int64_t time) {
  struct timeval times[2];
  FillTimes(times, time);
  return lutimes(path, times) == 0;
}

bool SetDescriptorTimes(int fd, int64_t /*creation_time*/, int64_t time) {
  struct timeval times[2];
  FillTimes(times, time);
  return futimes(fd, times) == 0;
}

int GetLastErrorCode() {
  return errno;
}

}  // namespace zuza
