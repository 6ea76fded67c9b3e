#include "utp3/sleep.h"

#include <cerrno>
#include <ctime>

namespace zuza {

namespace Utp3 {

void SleepMicros(std::chrono::microseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  timespec left{static_cast<time_t>(seconds.count()),
                static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds).count())};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace Utp3

}  // namespace zuza
