#include "folder_decryptor/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "platform/util_posix.h"

namespace zuza {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kFolderMode = 0777;
constexpr mode_t kFileMode = 0666;

std::optional<UniqueFd> OpenAt(int folder, const std::string& name, int flags, int* error) {
  UniqueFd fd(openat(folder, name.c_str(), flags, kFileMode));
  if (!fd) {
    *error = errno;
    return std::nullopt;
  }
  return fd;
}

// The file that holds a stream, opened without following a final link.
std::optional<UniqueFd> OpenStreamFile(const UniqueFd& folder, std::string_view file, int* error) {
  return OpenAt(folder.Get(), std::string(file), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, error);
}

}  // namespace

OutputFolder::OutputFolder(std::string root) : root_(std::move(root)) {}

std::optional<UniqueFd> OutputFolder::OpenFolder(std::span<const std::string> components, int* error) {
  UniqueFd folder(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder && errno == ENOENT) {
    CreateDirectoryRecursive((root_ + "/").c_str());
    folder = UniqueFd(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!folder) {
    *error = errno;
    return std::nullopt;
  }
  for (const std::string& name : components) {
    std::optional<UniqueFd> next = OpenAt(folder.Get(), name, kFolderFlags, error);
    if (!next) return std::nullopt;
    folder = std::move(*next);
  }
  return folder;
}

bool OutputFolder::Exists(const UniqueFd& folder, std::string_view name) {
  struct stat info;
  // Only what is seen counts: a folder that refuses the look (EACCES) would
  // otherwise take every conflict name. The makers never replace anything,
  // so a name taken unseen fails there.
  return fstatat(folder.Get(), std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool OutputFolder::MakeFolder(const UniqueFd& folder, std::string_view name, int* error) {
  if (mkdirat(folder.Get(), std::string(name).c_str(), kFolderMode) == 0) return true;
  *error = errno;
  return false;
}

bool OutputFolder::MakeLink(const UniqueFd& folder, std::string_view name, std::string_view target, int* error) {
  if (symlinkat(std::string(target).c_str(), folder.Get(), std::string(name).c_str()) == 0) return true;
  *error = errno;
  return false;
}

std::optional<UniqueFd> OutputFolder::MakeFile(const UniqueFd& folder, std::string_view name, int* error) {
  return OpenAt(folder.Get(), std::string(name), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, error);
}

bool OutputFolder::StreamExists(const UniqueFd& folder, std::string_view file, std::string_view stream) {
  int error = 0;
  std::optional<UniqueFd> fd = OpenStreamFile(folder, file, &error);
  if (!fd) return false;
  return fgetxattr(fd->Get(), std::string(stream).c_str(), nullptr, 0) >= 0;
}

bool OutputFolder::WriteStream(const UniqueFd& folder, std::string_view file, std::string_view stream,
                               std::span<const uint8_t> value, int* error) {
  std::optional<UniqueFd> fd = OpenStreamFile(folder, file, error);
  if (!fd) return false;
  // A regular file only: a stream of anything else would open a device or a
  // fifo.
  struct stat info;
  if (fstat(fd->Get(), &info) != 0) {
    *error = errno;
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = EINVAL;
    return false;
  }
  if (fsetxattr(fd->Get(), std::string(stream).c_str(), value.data(), value.size(), XATTR_CREATE) == 0) return true;
  *error = errno;
  return false;
}

}  // namespace zuza
