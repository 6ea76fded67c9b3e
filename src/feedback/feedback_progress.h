#pragma once
// FeedbackProgress: the steps of a feedback report, total and done, and the
// percentage they make (done * 100 / total, 100 while total is 0). A change
// that moves the percentage calls the callback with the new value, with the
// progress's mutex held: the callback must only post (it runs on whichever
// thread changed the progress, a disk worker while the report collects,
// the core message thread while it sends).
//
// Threads: any; every operation takes the mutex.

#include <cstdint>
#include <functional>
#include <mutex>

namespace zuza {

class FeedbackProgress {
 public:
  using Callback = std::function<void(uint32_t percent)>;

  // Starts over at total steps, none done, with the callback; calls nothing.
  void Reset(uint64_t total, Callback callback);
  // Adds steps to done (capped at total); calls back only when the
  // percentage rose.
  void Advance(uint64_t steps);
  // Replaces both counts; calls back when the percentage changed.
  void Set(uint64_t total, uint64_t done);
  // Done := total; calls back when the percentage changed.
  void Complete();
  uint32_t GetPercent() const;

  static uint32_t Percent(uint64_t total, uint64_t done);

 private:
  // The mutex is held.
  void MoveTo(uint64_t total, uint64_t done, bool only_rise);

  mutable std::mutex mutex_;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  Callback callback_;
};

}  // namespace zuza
