#include "utp3/sleep.h"

#include <cerrno>
#include <cmath>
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

std::chrono::microseconds TanhBackoff(uint64_t k, double step, double amplitude, double base) {
  const double rise = std::tanh(static_cast<double>(k) * step - 2.5) + 1.0;
  return std::chrono::microseconds(static_cast<int64_t>(std::floor(rise * amplitude * 0.5 + base)));
}

}  // namespace Utp3

}  // namespace zuza
