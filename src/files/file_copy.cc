#include "files/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "base/log.h"
#include "base/strfmt.h"
#include "files/file_ops.h"
#include "files/open_vavo_handle.h"
#include "files/vavo_file_info.h"

namespace zuza {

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
    std::optional<size_t> count = ReadFileDescriptor(in, buffer, sizeof buffer, nullptr, true);
    if (!count) {
      int error = errno;
      LogLine("Can't read from file %S - %d %s", source, error, ErrorText(error).text);
      errno = error;
      return false;
    }
    if (*count == 0) return true;
    if (!WriteFileDescriptor(out, buffer, *count, nullptr)) {
      int error = errno;
      LogLine("Can't write %d bytes to file %S - %d %s", static_cast<int>(*count), target, error,
              ErrorText(error).text);
      errno = error;
      return false;
    }
  }
}

// The source opened for reading with its status; none (logged) on failure.
UniqueFd OpenSource(const char* source, struct stat* st) {
  UniqueFd in = OpenWithNoAtime(source, O_RDONLY, 0);
  if (!in) {
    int error = errno;
    LogLine("Can't copy file %S - %d %s", source, error, ErrorText(error).text);
    errno = error;
    return in;
  }
  if (fstat(in.Get(), st) != 0) {
    int error = errno;
    LogLine("Can't stat file %S - %d %s", source, error, ErrorText(error).text);
    errno = error;
    return UniqueFd();
  }
  return in;
}

void LogCreateFailure(const char* source, const char* target) {
  int error = errno;
  LogLine("Can't copy file %S to %S - %d %s", source, target, error, ErrorText(error).text);
  errno = error;
}

// Each named stream of the source onto the target, through stream handles;
// a stream that cannot be copied is left out.
void CopyNamedStreams(const std::string& source, const std::string& target) {
  VavoFileInfo info = GetVavoFileInfo(source, 1);
  if (!info.LoadExtendedAttributes()) return;
  for (const FileExtendedAttribute& attribute : info.GetExtendedAttributes()) {
    OpenVavoHandle(target + "/" + attribute.name, VavoHandleKind::kStream)
        ->CopyFrom(source + "/" + attribute.name, VavoHandleKind::kStream);
  }
}

// A new file beside the target that nothing else uses, so a name that
// happens to exist there is never overwritten.
UniqueFd CreateTemporaryBeside(const std::string& target, mode_t mode, std::string* temporary) {
  std::string directory = target.substr(0, target.rfind('/') + 1);
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    uint32_t number = g_move_counter.fetch_add(1, std::memory_order_relaxed) + 1;
    *temporary = directory + FormatString(".~move-%08x-%04x", static_cast<unsigned>(getpid()), number);
    UniqueFd fd(open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

bool MoveAcrossDevices(const char* source, const char* target) {
  struct stat st;
  UniqueFd in = OpenSource(source, &st);
  if (!in) return false;
  std::string temporary;
  UniqueFd out = CreateTemporaryBeside(target, st.st_mode & 0777, &temporary);
  if (!out) {
    LogCreateFailure(source, temporary.c_str());
    return false;
  }
  bool copied =
      CopyDescriptor(in.Get(), out.Get(), source, temporary.c_str()) && fsync(out.Get()) == 0 && out.Close();
  in.Reset();
  out.Reset();
  if (copied) CopyNamedStreams(source, temporary);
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
  UniqueFd in = OpenSource(source, &st);
  if (!in) return false;
  // A link to a directory passes the check above; it must not cost the
  // target its contents.
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  unlink(target);
  // The target was just unlinked: a link that appears there meanwhile is
  // refused, never written through.
  UniqueFd out(open(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
  if (!out) {
    LogCreateFailure(source, target);
    return false;
  }
  if (!CopyDescriptor(in.Get(), out.Get(), source, target) || !out.Close()) return false;
  CopyNamedStreams(source, target);
  return true;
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

}  // namespace zuza
