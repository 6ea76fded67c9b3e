#pragma once
// Blocking writes of a whole buffer to a file or socket descriptor.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace zuza::bench {

// False when the descriptor failed before all of it went.
inline bool WriteAllTo(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace zuza::bench
