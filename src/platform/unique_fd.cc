#include "platform/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace zuza {

void UniqueFd::Reset(int fd) {
  if (fd_ != -1) {
    int error = errno;
    close(fd_);
    errno = error;
  }
  fd_ = fd;
}

bool UniqueFd::Close() {
  int fd = Release();
  return fd == -1 || close(fd) == 0;
}

}  // namespace zuza
