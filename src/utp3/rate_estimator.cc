#include "utp3/rate_estimator.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <ostream>

#include "utp3/saturating_cast.h"

namespace zuza {

namespace Utp3 {

namespace {

// A sample kept its rate when it fell short of it by less than this share.
constexpr double kUnderRateTolerance = 0.1;
// Sample lengths, microseconds.
constexpr int64_t kShortestSampleUs = 100000;
constexpr int64_t kLongestSampleUs = 2000000;
// A round-trip time of 10 µs or less counts as none measured.
constexpr int64_t kShortestRttUs = 10;
// The first sample's rate on such a link.
constexpr double kUnmeasuredLinkRate = 600000;
// The first sample sends this many packets per round trip, and its window
// holds at least as many.
constexpr double kSlowStartPacketsPerRtt = 6;
constexpr uint64_t kSlowStartWindow = 6;

constexpr int64_t kSecondUs = 1000000;
constexpr double kMicrosecondsPerSecond = kSecondUs;

int64_t Doubled(int64_t us) {
  constexpr int64_t kHighest = std::numeric_limits<int64_t>::max();
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
  if (us > kHighest / 2) return kHighest;
  if (us < kLowest / 2) return kLowest;
  return 2 * us;
}

// A state-change trace value: the integer part as a 32-bit signed integer,
// widened as signed integers widen to the record's unsigned words.
uint64_t TraceValue(double value) {
  return static_cast<uint64_t>(static_cast<int64_t>(SaturatingCast<int32_t>(value)));
}

// u is better than v when larger by more than 0.1 % of v's magnitude.
bool Better(double u, double v) {
  return u > v + std::fabs(v) * 0.001;
}

// Rates a and b differ by less than 0.1 % of a.
bool NearlyEqual(double a, double b) {
  return std::fabs(a - b) / a < 0.001;
}

const char* StateName(RateState state) {
  static constexpr const char* kNames[] = {"SlowStart", "DecisionMaking", "RateAdjust", "Invalid"};
  return kNames[static_cast<uint32_t>(state)];
}

}  // namespace

double RateSample::SendRate() const {
  if (last_send_us == pace_origin_us) return 1.0;
  const double seconds = static_cast<double>(last_send_us - pace_origin_us) / kMicrosecondsPerSecond;
  return std::max(1.0, static_cast<double>(sent) / seconds);
}

uint64_t RateSample::Lost() const {
  return sent > received ? sent - received : 0;
}

bool RateSample::KeptItsRate() const {
  return sent > 0 && (rate - SendRate()) / rate < kUnderRateTolerance;
}

double RateSample::Utility() {
  if (!utility_valid) {
    utility_cache = ComputeUtility();
    utility_valid = true;
  }
  return utility_cache;
}

double RateSample::ComputeUtility() const {
  if (sent == 0) return -1.0;
  if (!has_report) return -static_cast<double>(Lost());
  const double loss = static_cast<double>(Lost()) / static_cast<double>(sent);
  const double factor = loss > loss_limit ? 0.5 + 1.0 / (std::exp(30.0 * loss) + 1.0) : 1.0;
  if (sent < 2) return factor * rate;
  const double send_rate = SendRate();
  const double r = recv_rate;
  const double m = std::min(send_rate, rate);
  // The receiver got noticeably less than was sent.
  const bool short_delivery = !NearlyEqual(r, 1.0) && r < m && (m - r) / r >= speed_diff;
  if (!short_delivery) return factor * rate;
  if (m < rate) {
    // The sender itself fell short: judge the link by what it would have
    // delivered at the planned rate.
    const double q = std::max(0.01, send_rate / rate);
    const double y = std::min(std::max(1.0, r / q), rate);
    return y >= rate || (rate - y) / y < speed_diff ? factor * rate : factor * y;
  }
  return factor * r;
}

RateEstimator::RateEstimator(const RttEstimate& rtt, const SocketConfig& config, InMemLog& log)
    : rtt_(rtt),
      log_(log),
      min_window_(config.min_cwnd_ptks),
      loss_limit_(config.max_loss_rate),
      speed_diff_(config.max_speed_diff) {}

SendBudget RateEstimator::GetSendBudget(uint64_t max_packets, int64_t now_us, uint64_t in_flight) {
  SpinExclusiveGuard hold(lock_);
  if (made_ == 0) StartFirstSample(now_us, 0);
  std::optional<SendBudget> budget = BudgetOfNewest(max_packets, now_us, in_flight);
  // The sample that replaced a cut one has sent nothing, so it is not cut.
  if (!budget) budget = BudgetOfNewest(max_packets, now_us, in_flight);
  assert(budget.has_value());
  return *budget;
}

std::optional<SendBudget> RateEstimator::BudgetOfNewest(uint64_t max_packets, int64_t now_us,
                                                        uint64_t in_flight) {
  RateSample& sample = Newest();
  // Microseconds times packets per second, divided last so that whole
  // numbers of packets stay whole.
  const double rtt_us = static_cast<double>(std::max(rtt_.maximum_us(), kShortestRttUs));
  uint64_t window = SaturatingCast<uint64_t>(std::ceil(rtt_us * sample.rate / kMicrosecondsPerSecond));
  if (history_kind_ == RateState::SlowStart && count_ == 1) {
    window = std::max({window, kSlowStartWindow, min_window_});
  }

  sample.last_send_us = now_us;
  sample.utility_valid = false;
  const double elapsed_us = static_cast<double>(now_us - sample.pace_origin_us);
  const uint64_t total =
      SaturatingCast<uint64_t>(std::ceil(elapsed_us * sample.rate / kMicrosecondsPerSecond));
  uint64_t fresh = 0;
  if (total > sample.allowed) {
    fresh = total - sample.allowed;
    sample.allowed = total;
  } else if (total == sample.allowed && sample.allowed == 0) {
    // Every sample may send one packet at once.
    fresh = 1;
    sample.allowed = 1;
  } else if (sample.sent > 0 && sample.sent == sample.received && state_ == RateState::SlowStart &&
             !pending_) {
    // The peer has counted everything this slow-start sample sent: it has
    // told what it can, so it ends now.
    if (sample.sent >= 2) {
      sample.duration_us = now_us - sample.start_us;
      AdvanceSample(now_us);
      if (log_.IsOn()) log_.Record("A:forceSampleSwitch", "limit", SaturatingCast<uint64_t>(Newest().rate));
      return std::nullopt;
    }
    // Too few packets to close it: one more, and twice the time so far.
    sample.duration_us = Doubled(now_us - sample.start_us);
    sample.allowed += 1;
    fresh = 1;
  }

  SendBudget budget;
  budget.by_window = std::min(max_packets, in_flight >= window ? 0 : window - in_flight);
  budget.by_pacing = std::min(max_packets, fresh);
  budget.window = window;
  budget.rate = sample.rate;
  budget.sample_id = sample.id;
  return budget;
}

void RateEstimator::OnPacketsSent(uint32_t sample_id, uint64_t count, int64_t now_us) {
  SpinExclusiveGuard hold(lock_);
  if (RateSample* sample = SampleWithId(sample_id)) {
    sample->sent += count;
    sample->utility_valid = false;
  }
  AdvanceSample(now_us);
}

void RateEstimator::OnRateReport(const RateReport& report) {
  SpinExclusiveGuard hold(lock_);
  for (const RateReportEntry& entry : report.entries) {
    if (entry.packet_count == 0) continue;
    RateSample* sample = SampleWithId(entry.sample_number);
    if (sample == nullptr) continue;
    if (entry.packet_count > sample->received) {
      sample->received = entry.packet_count;
      sample->utility_valid = false;
    }
    if (entry.receive_rate == 0) continue;
    const double rate = entry.receive_rate;
    if (!sample->has_report || !NearlyEqual(sample->recv_rate, rate)) {
      sample->recv_rate = rate;
      sample->has_report = true;
      sample->utility_valid = false;
    }
  }
  if (!pending_) Evaluate();
}

void RateEstimator::RestartSlowStart(int64_t now_us) {
  SpinExclusiveGuard hold(lock_);
  pending_ = RateState::SlowStart;
  if (made_ == 0) {
    StartFirstSample(now_us, 0);
    return;
  }
  // The newest sample ends now, with enough sent to be closed.
  RateSample& sample = Newest();
  sample.duration_us = now_us - sample.start_us;
  sample.allowed += 2;
  sample.sent += 2;
  sample.utility_valid = false;
  AdvanceSample(now_us);
}

void RateEstimator::SetPeerReceiveLimit(uint32_t packets_per_ms) {
  if (packets_per_ms == 0) return;
  SpinExclusiveGuard hold(lock_);
  rate_cap_ = static_cast<double>(packets_per_ms) * 1000.0;
}

double RateEstimator::CurrentRate() const {
  SpinSharedGuard hold(lock_);
  return made_ == 0 ? 1.0 : Newest().rate;
}

void RateEstimator::Dump(std::ostream& out) const {
  // A copy taken under the lock, so the dispatch thread never waits for the
  // stream.
  std::array<RateSample, kRingSize> history;
  RateState state;
  uint32_t count;
  {
    SpinSharedGuard hold(lock_);
    state = state_;
    count = count_;
    for (uint32_t i = 0; i < count; ++i) history[i] = Back(i);
  }
  out << StateName(state) << " i=tA,tE >S,L @L,A,E u, ";
  for (uint32_t i = 0; i < count; ++i) {
    RateSample& sample = history[i];
    out << sample.id << '=' << static_cast<double>(sample.last_send_us - sample.pace_origin_us) / 1000 << ','
        << static_cast<double>(sample.duration_us) / 1000 << " >" << sample.sent << ','
        << sample.sent - sample.received << " @" << SaturatingCast<int64_t>(sample.rate) << ','
        << SaturatingCast<int64_t>(sample.SendRate()) << ','
        << SaturatingCast<int64_t>(sample.has_report ? sample.recv_rate : 0.0) << ' ' << sample.Utility()
        << "; ";
  }
}

RateSample* RateEstimator::SampleWithId(uint32_t id) {
  // Ids go up by one per sample made, so the newest minus id is how far back
  // it lies. Slots never filled have no id.
  const uint32_t back = Newest().id - id;
  return back < made_ ? &Back(back) : nullptr;
}

void RateEstimator::SetRate(RateSample& sample, double rate) const {
  sample.rate = rate_cap_ ? std::min(rate, *rate_cap_) : rate;
  sample.utility_valid = false;
  // A sample that has handed out nothing lasts at least the time of one
  // packet at the rate asked for.
  if (sample.allowed == 0) {
    sample.duration_us = std::max(sample.duration_us, SaturatingCast<int64_t>(kMicrosecondsPerSecond / rate));
  }
}

int64_t RateEstimator::SampleDuration() {
  // Long enough for about ten packets at the newest reported rate...
  int64_t length = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    const RateSample& sample = Back(i);
    if (!sample.has_report) continue;
    const double rate = sample.sent < 2 || NearlyEqual(sample.recv_rate, 1.0)
                            ? sample.rate
                            : std::min(sample.rate, sample.recv_rate);
    // Both rates are at least 1, so this is at most 10 s.
    length = SaturatingCast<int64_t>(10.0 / rate) * kSecondUs;
    break;
  }
  // ... and for a round trip and more.
  const int64_t average_us = rtt_.average_us();
  if (average_us > kShortestRttUs) {
    const int64_t rtt_length = SaturatingCast<int64_t>(1.7 * static_cast<double>(average_us));
    if (rtt_length >= kShortestSampleUs) length = std::max(length, rtt_length);
  }
  return length <= kShortestSampleUs ? kShortestSampleUs : std::min(length, kLongestSampleUs);
}

void RateEstimator::StartFirstSample(int64_t now_us, uint32_t id) {
  RateSample sample;
  sample.id = id;
  sample.start_us = now_us;
  // A pace origin of 0 leaves the first sample limited by its window only.
  sample.pace_origin_us = 0;
  sample.last_send_us = 0;
  // No sample is shorter, so the first one is exactly that long.
  sample.duration_us = kShortestSampleUs;
  sample.loss_limit = loss_limit_;
  sample.speed_diff = speed_diff_;
  sample.kind = RateState::SlowStart;
  const int64_t average_us = rtt_.average_us();
  SetRate(sample, average_us <= kShortestRttUs ? kUnmeasuredLinkRate
                                               : std::max(1.0, kSlowStartPacketsPerRtt * kMicrosecondsPerSecond /
                                                                   static_cast<double>(average_us)));
  // A slow start begins a history of its own, also after one in slow start:
  // what was measured before the restart no longer describes the link.
  count_ = 0;
  AddSample(sample);
}

void RateEstimator::AddSample(const RateSample& sample) {
  if (sample.kind != history_kind_) count_ = 0;
  history_kind_ = sample.kind;
  current_ = (current_ + 1) % kRingSize;
  ring_[current_] = sample;
  count_ = std::min(count_ + 1, kRingSize);
  made_ = std::min(made_ + 1, kRingSize);
}

void RateEstimator::AdvanceSample(int64_t now_us) {
  if (made_ == 0) {
    StartFirstSample(now_us, 0);
    return;
  }
  RateSample& old = Newest();
  if (now_us - old.start_us < old.duration_us) return;
  if (old.sent < 2) {
    // Too little sent to judge: give it more time.
    old.duration_us = Doubled(old.duration_us);
    return;
  }
  if (!pending_) Evaluate();

  RateSample next;
  next.id = old.id + 1;
  next.start_us = now_us;
  next.pace_origin_us = old.last_send_us;
  next.last_send_us = old.last_send_us;
  next.duration_us = SampleDuration();
  next.loss_limit = old.loss_limit;
  next.speed_diff = old.speed_diff;
  next.kind = pending_.value_or(state_);
  old.utility_valid = false;

  if (pending_) {
    EnterState(*pending_);
    // Also when entering "DecisionMaking" decided it once more.
    pending_.reset();
    if (state_ == RateState::SlowStart) {
      StartFirstSample(now_us, next.id);
      return;
    }
  }
  switch (state_) {
    case RateState::DecisionMaking:
      SetRate(next, NextProbeRate(decision_base_));
      break;
    case RateState::RateAdjust:
      RateAdjustStep(old, next);
      break;
    case RateState::SlowStart:
    case RateState::Invalid:
      SlowStartStep(old, next);
      break;
  }
  AddSample(next);
}

void RateEstimator::SlowStartStep(const RateSample& old, RateSample& next) {
  // The sample before old has been reported: the link kept up with it.
  const bool grow = old.KeptItsRate() && Back(1).has_report;
  SetRate(next, grow ? std::max(1.0, 2 * old.rate) : old.rate);
}

void RateEstimator::RateAdjustStep(const RateSample& old, RateSample& next) {
  if (old.KeptItsRate() && Back(1).has_report) {
    ++adjust_steps_;
    const double direction = adjust_direction_;
    double rate = std::max(1.0, (1.0 + 0.01 * static_cast<double>(adjust_steps_) * direction) * adjust_rate_);
    if (std::fabs(rate - adjust_rate_) < 1.0) rate = std::max(1.0, adjust_rate_ + direction);
    adjust_rate_ = rate;
  }
  SetRate(next, adjust_rate_);
}

double RateEstimator::NextProbeRate(double base) {
  // Above, below, further above, further below.
  static constexpr double kFactors[] = {1.03, 0.97, 1.04, 0.96};
  if (!NearlyEqual(base, probe_base_)) {
    probe_base_ = base;
    probe_phase_ = 0;
  }
  const double direction = probe_phase_ % 2 == 0 ? 1.0 : -1.0;
  const double rate = std::max(1.0, kFactors[probe_phase_] * probe_base_);
  probe_phase_ = (probe_phase_ + 1) % 4;
  // A probe differs from its base by one packet per second at least.
  return std::fabs(rate - probe_base_) < 1.0 ? std::max(1.0, probe_base_ + direction) : rate;
}

void RateEstimator::Evaluate() {
  if (state_ == RateState::DecisionMaking) {
    Decide();
  } else {
    CheckBetter();
  }
}

void RateEstimator::CheckBetter() {
  RateSample* newest_reported = nullptr;
  RateSample* best = nullptr;
  for (uint32_t i = 0; i < count_; ++i) {
    RateSample& sample = Back(i);
    if (!sample.has_report) continue;
    if (newest_reported == nullptr) newest_reported = &sample;
    // On a tie the newer one stays.
    if (sample.KeptItsRate() && (best == nullptr || sample.Utility() > best->Utility())) best = &sample;
  }
  if (newest_reported == nullptr || best == nullptr || !Better(best->Utility(), newest_reported->Utility()))
    return;

  // An older rate did better: fall back to it now and probe around it.
  SetRate(Newest(), best->rate);
  pending_ = RateState::DecisionMaking;
  probe_phase_ = 0;
  probe_base_ = 1.0;
  double delivered = 0;
  for (uint32_t i = 0; i < count_; ++i) {
    RateSample& sample = Back(i);
    if (sample.has_report && !Better(best->Utility(), sample.Utility())) {
      delivered = std::max(delivered, sample.recv_rate);
    }
  }
  decision_base_ = std::max(1.0, std::min(best->rate, delivered));
}

void RateEstimator::Decide() {
  // The two newest trial samples below the base and the two newest at or
  // above it, from the newest reported one back to the first that sent
  // nothing or fell short of its rate.
  std::array<RateSample*, 2> lower{};
  std::array<RateSample*, 2> upper{};
  uint32_t lower_count = 0;
  uint32_t upper_count = 0;
  bool reached_reports = false;
  for (uint32_t i = 0; i < count_ && (lower_count < 2 || upper_count < 2); ++i) {
    RateSample& sample = Back(i);
    if (!reached_reports && !sample.has_report) continue;
    reached_reports = true;
    if (!sample.KeptItsRate()) break;
    if (sample.rate < decision_base_) {
      if (lower_count < 2) lower[lower_count++] = &sample;
    } else if (upper_count < 2) {
      upper[upper_count++] = &sample;
    }
  }
  if (lower_count < 2 || upper_count < 2) return;

  // +1 for every pair in which the higher rate did at least as well.
  int32_t vote = 0;
  for (RateSample* high : upper) {
    for (RateSample* low : lower) {
      const int32_t pair_vote = Better(low->Utility(), high->Utility()) ? -1 : 1;
      if (vote != 0 && pair_vote != vote) return;
      vote = pair_vote;
    }
  }
  double delivered = 0;
  for (const RateSample* sample : {lower[0], lower[1], upper[0], upper[1]}) {
    if (sample->has_report) delivered = std::max(delivered, sample->recv_rate);
  }
  adjust_direction_ = vote;
  adjust_steps_ = 0;
  adjust_rate_ = std::max(1.0, std::min(decision_base_, delivered));
  pending_ = RateState::RateAdjust;
}

void RateEstimator::EnterState(RateState state) {
  if (log_.IsOn()) {
    log_.Record("A:enter", StateName(state));
    log_.Record("A:was", StateName(state_));
    for (uint32_t i = 0; i < count_; ++i) {
      RateSample& sample = Back(i);
      log_.Record("A:dump", "lim;fact;est;u", TraceValue(sample.rate), TraceValue(sample.SendRate()),
                  TraceValue(sample.has_report ? sample.recv_rate : 0.0), TraceValue(sample.Utility()));
      log_.Record("  next", "sent;lost;idx", sample.sent, sample.sent - sample.received, sample.id);
    }
  }
  if (state == RateState::DecisionMaking) CheckBetter();
  state_ = state;
}

}  // namespace Utp3

}  // namespace zuza
