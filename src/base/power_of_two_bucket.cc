#include "base/power_of_two_bucket.h"

#include <bit>

#include "base/log.h"

namespace zuza {

uint64_t PowerOfTwoBucketCount(uint64_t total, uint64_t parts) {
  constexpr uint64_t kSmallest = 1024;
  if (!LOG_ASSERT(parts != 0)) return kSmallest;
  uint64_t share = total / parts + (total % parts != 0 ? 1 : 0);
  return share <= kSmallest ? kSmallest : std::bit_ceil(share);
}

}  // namespace zuza
