#pragma once
// RateEstimator: a socket's congestion control. It tells the send queue how
// many packets it may send now (a window limit and a pacing limit) and
// adapts the sending rate, in packets per second, to what the receiver
// reports.
//
// Sending time is cut into consecutive samples, each with a planned rate and
// a 32-bit id that every data packet sent during it carries. The receiver
// reports per sample id how many packets arrived and how fast (the rate
// report of acknowledgements). The estimator scores each finished sample with
// a utility, compares samples, and moves between states: "SlowStart" doubles
// the rate from sample to sample while the link keeps up, "DecisionMaking"
// runs trial samples a little above and below a base rate to find the better
// direction, and "RateAdjust" moves the rate that way in growing steps. A
// state change decided after a report takes effect at the next sample switch,
// and starts a new history: decisions only compare samples made in the
// current state.
//
// Time: every operation takes the engine's monotonic microsecond clock from
// its caller (never decreasing, never negative); the estimator reads no clock.
//
// Threads: the operations that change the estimator run on the dispatch
// thread that serves the socket, one at a time; CurrentRate and Dump may run
// on any thread. A per-estimator spin lock makes them exclusive; the
// dispatch thread finds it free except while another thread reads.
//
// Trace: while its InMemLog is on, the estimator records its state changes
// with the history they were decided on ("A:enter", "A:was", "A:dump",
// "  next") and the slow start's early sample switches
// ("A:forceSampleSwitch").
//
// The estimator works in a fixed ring of twenty samples and allocates
// nothing.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>

#include "utp3/config.h"
#include "utp3/in_mem_log.h"
#include "utp3/packet_format.h"
#include "utp3/rtt_estimate.h"
#include "utp3/spin_lock.h"

namespace zuza {

namespace Utp3 {

// The estimator's states, in the order of their names. Invalid is only the
// kind of the history before the first sample.
enum class RateState : uint32_t {
  SlowStart = 0,
  DecisionMaking = 1,
  RateAdjust = 2,
  Invalid = 3,
};

// One measurement interval and what the receiver reported of it.
struct RateSample {
  // The achieved sending rate: packets sent per second since the pace
  // origin, at least 1.
  double SendRate() const;
  // Packets sent that the receiver has not counted, 0 when it counted more.
  uint64_t Lost() const;
  // Something was sent, at no less than 90 % of the planned rate.
  bool KeptItsRate() const;
  // The sample's score, cached until one of its inputs changes (a change of
  // sent, received, recv_rate, rate or last_send_us clears utility_valid).
  double Utility();

  uint32_t id = 0;
  int64_t start_us = 0;
  // Time of the latest budget computed in this sample.
  int64_t last_send_us = 0;
  // Pacing allowance is counted from here.
  int64_t pace_origin_us = 0;
  // The sample is due once duration_us has passed since start_us.
  int64_t duration_us = 0;
  // Packets per second, as the receiver reported it.
  double recv_rate = 0;
  // A report with a non-zero rate has arrived.
  bool has_report = false;
  // The planned rate in packets per second, at least 1.
  double rate = 1.0;
  // The largest packet count the receiver reported.
  uint64_t received = 0;
  // Pacing allowance handed out.
  uint64_t allowed = 0;
  // Data packets sent with this id.
  uint64_t sent = 0;
  // Copies of the socket's max_loss_rate and max_speed_diff.
  double loss_limit = 0;
  double speed_diff = 0;
  double utility_cache = 0;
  bool utility_valid = false;
  // The state the sample was made in.
  RateState kind = RateState::Invalid;

 private:
  double ComputeUtility() const;
};

// What the send queue may send in one pass: at most min(by_window,
// by_pacing) packets, stamped with sample_id.
struct SendBudget {
  uint64_t by_window = 0;
  uint64_t by_pacing = 0;
  // Packets the link may hold in flight.
  uint64_t window = 0;
  // The planned rate of the sample, packets per second.
  double rate = 0;
  uint32_t sample_id = 0;
};

class RateEstimator {
 public:
  static constexpr uint32_t kRingSize = 20;

  // rtt belongs to the socket and outlives the estimator; the estimator
  // reads it on the dispatch thread. Trace records go to log.
  RateEstimator(const RttEstimate& rtt, const SocketConfig& config, InMemLog& log = InMemLog::Global());
  RateEstimator(const RateEstimator&) = delete;
  RateEstimator& operator=(const RateEstimator&) = delete;

  // Once per send pass; starts the first sample when there is none. A
  // sample past its length stays the newest until the next OnPacketsSent.
  SendBudget GetSendBudget(uint64_t max_packets, int64_t now_us, uint64_t in_flight);
  // count data packets stamped with sample_id went into the send batches;
  // then switches to a new sample when the newest one is due. Packets of a
  // sample 20 or more ids old only trigger the switch.
  void OnPacketsSent(uint32_t sample_id, uint64_t count, int64_t now_us);
  // Every acknowledgement's rate report. Entries for ids 20 or more behind
  // the newest sample, or for ids never used, change nothing.
  void OnRateReport(const RateReport& report);
  // Every packet in flight goes out again: starts over from "SlowStart"
  // with a new first sample.
  void RestartSlowStart(int64_t now_us);
  // The peer's SynAck announced a receive limit in packets per millisecond:
  // every later sample is capped at 1000 times that. 0 means no limit and
  // leaves the cap as it is.
  void SetPeerReceiveLimit(uint32_t packets_per_ms);

  // The newest sample's planned rate, 1 before the first sample.
  double CurrentRate() const;
  // Appends the state and the history, newest first, for the socket's
  // counters dump: "<state> i=tA,tE >S,L @L,A,E u, " then per sample
  // "id=elapsed_ms,length_ms >sent,sent-received @rate,send_rate,recv_rate
  // utility; ".
  void Dump(std::ostream& out) const;

 private:
  RateSample& Newest() { return ring_[current_]; }
  const RateSample& Newest() const { return ring_[current_]; }
  // The i-th newest sample, i below kRingSize.
  RateSample& Back(uint32_t i) { return ring_[(current_ + kRingSize - i) % kRingSize]; }
  const RateSample& Back(uint32_t i) const { return ring_[(current_ + kRingSize - i) % kRingSize]; }
  // The sample with this id when it is among the last kRingSize made.
  RateSample* SampleWithId(uint32_t id);

  // None when the newest sample was cut short and replaced.
  std::optional<SendBudget> BudgetOfNewest(uint64_t max_packets, int64_t now_us, uint64_t in_flight);
  void SetRate(RateSample& sample, double rate) const;
  int64_t SampleDuration();
  void StartFirstSample(int64_t now_us, uint32_t id);
  void AddSample(const RateSample& sample);
  void AdvanceSample(int64_t now_us);
  void SlowStartStep(const RateSample& old, RateSample& next);
  void RateAdjustStep(const RateSample& old, RateSample& next);
  double NextProbeRate(double base);
  // Decide in "DecisionMaking", CheckBetter otherwise.
  void Evaluate();
  void CheckBetter();
  void Decide();
  void EnterState(RateState state);

  const RttEstimate& rtt_;
  InMemLog& log_;
  const uint64_t min_window_;
  const double loss_limit_;
  const double speed_diff_;

  std::array<RateSample, kRingSize> ring_{};
  uint32_t current_ = 0;
  // Samples in the history: the newest ones, all of the kind history_kind_.
  uint32_t count_ = 0;
  // Samples made so far, up to kRingSize: the slots that hold one.
  uint32_t made_ = 0;
  RateState history_kind_ = RateState::Invalid;
  RateState state_ = RateState::SlowStart;
  // A state change decided but applied only at the next sample switch.
  std::optional<RateState> pending_;
  double decision_base_ = 1.0;
  uint32_t probe_phase_ = 0;
  double probe_base_ = 1.0;
  uint64_t adjust_steps_ = 0;
  double adjust_rate_ = 1.0;
  int32_t adjust_direction_ = 0;
  std::optional<double> rate_cap_;
  mutable SpinLock lock_;
};

}  // namespace Utp3

}  // namespace zuza
