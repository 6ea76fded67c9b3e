#include "utp3/retransmit_timer.h"

#include <cmath>
#include <limits>

#include "utp3/saturating_cast.h"

namespace zuza {

namespace Utp3 {

namespace {

// now_us + delta_us, the clock's end when that is beyond it.
int64_t SaturatingAdd(int64_t now_us, int64_t delta_us) {
  constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();
  return delta_us > kHighest - now_us ? kHighest : now_us + delta_us;
}

}  // namespace

int64_t RetransmitTimer::Rto() const {
  const int64_t maximum_us = rtt_.maximum_us();
  // A maximum beyond a quarter of the clock saturates.
  if (maximum_us > std::numeric_limits<int64_t>::max() / 4) return std::numeric_limits<int64_t>::max();
  return 4 * maximum_us <= kShortestRtoUs ? kShortestRtoUs : 4 * maximum_us;
}

void RetransmitTimer::Start(int64_t now_us) {
  armed_ = true;
  backoff_exponent_ = 0;
  deadline_us_ = SaturatingAdd(now_us, Rto());
}

void RetransmitTimer::Arm(int64_t now_us) {
  if (!armed_) Start(now_us);
}

void RetransmitTimer::Restart(int64_t now_us) {
  if (armed_) Start(now_us);
}

void RetransmitTimer::NoteSent(uint64_t sent, uint64_t queued) {
  if (sent == 0 && queued == 0) {
    idle_.store(true, std::memory_order_relaxed);
    return;
  }
  if (sent != 0) sends_.fetch_add(1, std::memory_order_relaxed);
  idle_.store(false, std::memory_order_relaxed);
}

bool RetransmitTimer::Check(double backoff_base, int64_t now_us) {
  const bool acked = ack_activity_.exchange(false, std::memory_order_relaxed);
  const uint64_t sends = sends_.exchange(0, std::memory_order_relaxed);
  if (acked) {
    Restart(now_us);
    return false;
  }
  if (sends == 0) {
    if (idle_.load(std::memory_order_relaxed)) {
      Disarm();
      return false;
    }
    if (!armed_) return false;
  } else {
    Arm(now_us);
  }
  return FireWhenDue(backoff_base, now_us);
}

bool RetransmitTimer::CheckHandshake(double backoff_base, int64_t now_us) {
  ack_activity_.store(false, std::memory_order_relaxed);
  sends_.store(0, std::memory_order_relaxed);
  Arm(now_us);
  return FireWhenDue(backoff_base, now_us);
}

bool RetransmitTimer::FireWhenDue(double backoff_base, int64_t now_us) {
  if (deadline_us_ >= now_us) return false;
  ++backoff_exponent_;
  const double factor = std::trunc(std::pow(backoff_base, static_cast<double>(backoff_exponent_)));
  deadline_us_ = SaturatingAdd(now_us, SaturatingCast<int64_t>(static_cast<double>(Rto()) * factor));
  armed_ = true;
  return true;
}

}  // namespace Utp3

}  // namespace zuza
