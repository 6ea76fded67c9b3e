#include "net/connection_speed_meter.h"

namespace zuza {

void ConnectionSpeedMeter::Update(uint64_t now, uint64_t up_total, uint64_t down_total) {
  if (now < last_update_ || now - last_update_ <= 999999) return;
  const uint64_t elapsed = now - last_update_;
  upload_.Update(up_total, elapsed);
  download_.Update(down_total, elapsed);
  last_update_ = now;
}

void ConnectionSpeedMeter::Estimator::Update(uint64_t total, uint64_t elapsed) {
  if (total < last_total_) {
    // The counter restarted: nothing is known of the interval.
    samples_[0] = samples_[1] = samples_[2] = 0;
    last_total_ = total;
    return;
  }
  const uint64_t difference = total - last_total_;
  last_total_ = total;
  if (difference == 0) {
    samples_[0] = samples_[1] = samples_[2] = 0;
    return;
  }
  samples_[2] = samples_[1];
  samples_[1] = samples_[0];
  samples_[0] = static_cast<uint32_t>(difference * 1000000 / elapsed);
}

uint32_t ConnectionSpeedMeter::Estimator::Rate() const {
  // Summed in 64 bits: three samples near 4 GB/s would wrap 32.
  uint64_t sum = 0;
  uint32_t count = 0;
  while (count < 3 && samples_[count] != 0) sum += samples_[count++];
  return count == 0 ? 0 : static_cast<uint32_t>(sum / count);
}

}  // namespace zuza
