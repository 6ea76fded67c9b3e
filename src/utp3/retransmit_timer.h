#pragma once
// RetransmitTimer: a socket's retransmission timeout. The first
// unacknowledged send arms it; acknowledgement activity restarts it; while
// nothing is acknowledged each firing pushes the next deadline out by the
// state's back-off base raised to the number of firings in a row; an idle
// socket disarms it. The timeout interval RTO is four times the longest
// round trip seen lately, and one second whenever that is no longer.
//
// Threads: Arm, Restart, Disarm and Check run on the owner's thread (the
// socket's tick). NoteAck (dispatch thread, for every acknowledgement
// received) and NoteSent (dispatch thread, after each dispatch step) only
// set atomics that Check takes.

#include <atomic>
#include <cstdint>

#include "utp3/rtt_estimate.h"

namespace zuza {

namespace Utp3 {

class RetransmitTimer {
 public:
  static constexpr int64_t kShortestRtoUs = 1000000;

  // rtt belongs to the socket and outlives the timer.
  explicit RetransmitTimer(const RttEstimate& rtt) : rtt_(rtt) {}

  int64_t Rto() const;

  // Unless armed: armed with no back-off, due RTO from now.
  void Arm(int64_t now_us);
  // When armed: no back-off, due RTO from now.
  void Restart(int64_t now_us);
  void Disarm() { armed_ = false; }
  // A dispatch step handed out sent data packets with queued packets in the
  // queue; with both 0 the socket is idle.
  void NoteSent(uint64_t sent, uint64_t queued);
  void NoteAck() { ack_activity_.store(true, std::memory_order_relaxed); }
  // True when the timer fired: it was due before now_us with no
  // acknowledgement since the last check. The next deadline is then
  // RTO x trunc(base^n) ahead, n the firings in a row.
  bool Check(double backoff_base, int64_t now_us);
  // Check for a connection still being set up: the timer runs from the
  // first check on, whatever is acknowledged or queued, so that a handshake
  // the peer never completes fails in time even when the peer acknowledges
  // every packet (and the queue falls idle).
  bool CheckHandshake(double backoff_base, int64_t now_us);

  bool armed() const { return armed_; }
  int64_t deadline_us() const { return deadline_us_; }
  uint64_t backoff_exponent() const { return backoff_exponent_; }

 private:
  void Start(int64_t now_us);
  // Fires when due: one more firing, the next deadline backed off.
  bool FireWhenDue(double backoff_base, int64_t now_us);

  const RttEstimate& rtt_;
  int64_t deadline_us_ = 0;
  bool armed_ = false;
  uint64_t backoff_exponent_ = 0;
  std::atomic<bool> ack_activity_{false};
  std::atomic<uint64_t> sends_{0};
  std::atomic<bool> idle_{false};
};

}  // namespace Utp3

}  // namespace zuza
