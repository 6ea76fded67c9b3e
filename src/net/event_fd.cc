#include "net/event_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "net/socket_table.h"

namespace zuza {

bool EventFD::Open() {
  Close(false);
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return false;
  AdoptDescriptor(fd);
  UpdateEvents();
  return true;
}

void EventFD::Signal() {
  uint64_t one = 1;
  // A full counter is already readable: the wake-up is not lost.
  [[maybe_unused]] ssize_t written = write(fd(), &one, sizeof one);
}

void EventFD::OnEvent(uint32_t /*readiness*/) {
  uint64_t value = 0;
  while (read(fd(), &value, sizeof value) == static_cast<ssize_t>(sizeof value)) {
  }
}

}  // namespace zuza
