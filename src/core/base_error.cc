#include "core/base_error.h"

#include "util/posix/monotonic_clock.h"

bool BaseError::IsValid() const {
  if (type_ != ErrorType::kError && type_ != ErrorType::kWarning) return false;
  if (last_updated_ == 0) return false;
  return !has_expiry_ || GetMonotonicSeconds() < expiry_time_;
}
