#pragma once
// RttEstimate: a socket's round-trip times in microseconds, the running
// average and the largest one seen lately. Acknowledgement processing
// measures and writes them; the rate estimator and the send queue read them.
// All three run on the socket's dispatch thread, so the record has no lock.
// Until the first measurement both are 100 ms.

#include <cstdint>

namespace zuza {

namespace Utp3 {

struct RttEstimate {
  static constexpr int64_t kInitialUs = 100000;

  int64_t average_us = kInitialUs;
  int64_t maximum_us = kInitialUs;
};

}  // namespace Utp3

}  // namespace zuza
