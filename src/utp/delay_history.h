#pragma once
// One delay history of a first-generation transport socket: the smallest
// sample seen recently (a ring of 13 per-minute minima) and the last three
// samples above it. Samples compare in 32-bit wrap-around order.

#include <array>
#include <cstddef>
#include <cstdint>

namespace zuza {

class DelayHistory {
 public:
  static constexpr uint64_t kBaseStepMs = 60000;

  void Clear(uint64_t now_ms);
  void AddSample(uint32_t sample, uint64_t now_ms);
  // The smallest of the last three samples above the base.
  uint32_t Value() const;
  void Shift(uint32_t offset);

  uint32_t delay_base() const { return delay_base_; }

 private:
  uint32_t delay_base_ = 0;
  std::array<uint32_t, 3> current_{};
  std::array<uint32_t, 13> base_history_{};
  size_t current_index_ = 0;
  size_t base_index_ = 0;
  uint64_t base_step_time_ = 0;
  bool initialized_ = false;
};

// a is before b in 32-bit wrap-around order.
inline bool WrappingBefore32(uint32_t a, uint32_t b) { return b - a < a - b; }

}  // namespace zuza
