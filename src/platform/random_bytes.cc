#include "platform/random_bytes.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace zuza {

bool FillCryptoRandomBytes(void* buffer, size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t filled = 0;
  while (filled < size) {
    ssize_t n = getrandom(bytes + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    filled += static_cast<size_t>(n);
  }
  return true;
}

size_t ReadRandomBytes(void* buffer, size_t size) {
  UniqueFd fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd) {
    fd.Reset(open("/dev/random", O_RDONLY | O_CLOEXEC));
    if (!fd) return 0;
    int flags = fcntl(fd.Get(), F_GETFL);
    if (flags < 0 || fcntl(fd.Get(), F_SETFL, flags | O_NONBLOCK) < 0) return 0;
  }
  ssize_t n = read(fd.Get(), buffer, size);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace zuza
