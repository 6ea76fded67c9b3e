#include "management_agent/events_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "files/file_ops.h"
#include "platform/unique_fd.h"

namespace zuza {

namespace {

// Every byte, through short writes and interruptions.
bool WriteAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

EventsFileWrite ReplaceEventsFile(const std::string& path, const ByteVector& bytes) {
  const std::string temporary = path + ".tmp";
  unlink(temporary.c_str());
  UniqueFd fd(open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return EventsFileWrite::kOpenFailed;
  const bool written = WriteAll(fd.Get(), bytes.data(), bytes.size()) && fsync(fd.Get()) == 0 && fd.Close();
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    errno = error;
    return EventsFileWrite::kWriteFailed;
  }
  SyncContainingDirectory(path.c_str());
  return EventsFileWrite::kWritten;
}

EventsFileRead ReadEventsFile(const std::string& path, ByteVector& bytes) {
  bytes.clear();
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return EventsFileRead::kOpenFailed;
  struct stat status {};
  if (fstat(fd.Get(), &status) != 0 || status.st_size <= 0) return EventsFileRead::kReadFailed;
  ByteVector read_bytes(static_cast<size_t>(status.st_size));
  size_t done = 0;
  while (done < read_bytes.size()) {
    const ssize_t n = read(fd.Get(), read_bytes.data() + done, read_bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return EventsFileRead::kReadFailed;
    done += static_cast<size_t>(n);
  }
  bytes = std::move(read_bytes);
  return EventsFileRead::kRead;
}

}  // namespace zuza
