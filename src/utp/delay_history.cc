#include "utp/delay_history.h"

#include <algorithm>

namespace zuza {

void DelayHistory::Clear(uint64_t now_ms) {
  *this = DelayHistory();
  base_step_time_ = now_ms;
}

void DelayHistory::AddSample(uint32_t sample, uint64_t now_ms) {
  if (!initialized_) {
    base_history_.fill(sample);
    delay_base_ = sample;
    initialized_ = true;
  }
  if (WrappingBefore32(sample, base_history_[base_index_])) base_history_[base_index_] = sample;
  if (WrappingBefore32(sample, delay_base_)) delay_base_ = sample;
  current_[current_index_] = sample - delay_base_;
  current_index_ = (current_index_ + 1) % current_.size();
  if (now_ms - base_step_time_ > kBaseStepMs) {
    base_step_time_ = now_ms;
    base_index_ = (base_index_ + 1) % base_history_.size();
    base_history_[base_index_] = sample;
    delay_base_ = base_history_[0];
    for (uint32_t entry : base_history_) {
      if (WrappingBefore32(entry, delay_base_)) delay_base_ = entry;
    }
  }
}

uint32_t DelayHistory::Value() const { return *std::min_element(current_.begin(), current_.end()); }

void DelayHistory::Shift(uint32_t offset) {
  for (uint32_t& entry : base_history_) entry += offset;
  delay_base_ += offset;
}

}  // namespace zuza
