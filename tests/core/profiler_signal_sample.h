#pragma once
// A profiler sample that signals when the writer thread formats it: every
// sample queued before it has been written by then, and the pass it belongs
// to has begun.

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <span>

#include "core/profiler.h"

namespace zuza {

class SignalSample : public ProfilerMessage {
 public:
  explicit SignalSample(uint64_t size = 5) : ProfilerMessage(99, std::nullopt) { Finish(size); }
  size_t Format(std::span<char> destination) const override {
    formatted_.set_value();
    return ProfilerMessage::Format(destination);
  }
  bool WaitFormatted() { return future_.wait_for(std::chrono::seconds(30)) == std::future_status::ready; }

 private:
  mutable std::promise<void> formatted_;
  std::future<void> future_ = formatted_.get_future();
};

}  // namespace zuza
