#include "core/base_error.h"

#include "platform/monotonic_clock.h"

namespace zuza {

bool BaseError::IsValid() const {
  if (type_ != ErrorType::kError && type_ != ErrorType::kWarning) return false;
  if (last_updated_ == 0) return false;
  return !has_expiry_ || GetMonotonicSeconds() < expiry_time_;
}

void BaseError::DelayActivation(int64_t delay_seconds) {
  active_ = false;
  activation_delay_ = delay_seconds;
  creation_time_ = GetMonotonicSeconds();
}

}  // namespace zuza
