#include "feedback/feedback_progress.h"

#include <algorithm>
#include <utility>

namespace zuza {

uint32_t FeedbackProgress::Percent(uint64_t total, uint64_t done) {
  if (total == 0) return 100;
  return static_cast<uint32_t>(std::min(done, total) * 100 / total);
}

void FeedbackProgress::Reset(uint64_t total, Callback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  total_ = total;
  done_ = 0;
  callback_ = std::move(callback);
}

void FeedbackProgress::Advance(uint64_t steps) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t done = total_ - done_ < steps ? total_ : done_ + steps;
  MoveTo(total_, done, true);
}

void FeedbackProgress::Set(uint64_t total, uint64_t done) {
  std::lock_guard<std::mutex> lock(mutex_);
  MoveTo(total, done, false);
}

void FeedbackProgress::Complete() {
  std::lock_guard<std::mutex> lock(mutex_);
  MoveTo(total_, total_, false);
}

uint32_t FeedbackProgress::GetPercent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Percent(total_, done_);
}

void FeedbackProgress::MoveTo(uint64_t total, uint64_t done, bool only_rise) {
  const uint32_t before = Percent(total_, done_);
  total_ = total;
  done_ = done;
  const uint32_t after = Percent(total_, done_);
  const bool call = only_rise ? after > before : after != before;
  if (call && callback_) callback_(after);
}

}  // namespace zuza
