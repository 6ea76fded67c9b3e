#pragma once
// NetworkTickGrid: decides which network-loop iterations are the
// once-a-second tick. Ticks fall on a 1000 ms grid; a late loop fires at most
// one tick per iteration, and when it is still 2 s or more behind after that
// the grid jumps to now, so no more than 2 s of backlog is ever caught up.

#include <cstdint>

namespace zuza {

class NetworkTickGrid {
 public:
  static constexpr uint64_t kTickMs = 1000;
  static constexpr uint64_t kMaxBacklogMs = 2000;

  explicit NetworkTickGrid(uint64_t start_ms) : point_ms_(start_ms) {}

  // Whether the iteration at now_ms is a tick.
  bool Advance(uint64_t now_ms) {
    // A clock that went back (a replaced clock source) starts the grid afresh.
    if (now_ms < point_ms_) point_ms_ = now_ms;
    if (now_ms - point_ms_ < kTickMs) return false;
    point_ms_ += kTickMs;
    if (now_ms - point_ms_ >= kMaxBacklogMs) point_ms_ = now_ms;
    return true;
  }

  uint64_t point_ms() const { return point_ms_; }

 private:
  uint64_t point_ms_;
};

}  // namespace zuza
