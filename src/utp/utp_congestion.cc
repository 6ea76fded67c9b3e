// Delay-based congestion control, the round-trip estimate and the MTU
// search of a socket.

#include <algorithm>
#include <cinttypes>
#include <cmath>

#include "utp/utp_context.h"
#include "utp/utp_socket.h"

namespace zuza {

namespace {

constexpr int64_t kDefaultTargetDelayUs = 100000;
constexpr double kMaxGainPerRoundTrip = 3000;
constexpr uint32_t kMinWindow = 10;
constexpr uint64_t kGrowthFrozenAfterMs = 1000;
constexpr int64_t kDriftPenaltyStart = -200000;
constexpr uint64_t kDecaySpacingMs = 100;
constexpr uint64_t kAveragePeriodMs = 5000;
constexpr uint32_t kMaxPeerBaseShiftUs = 10000;
constexpr uint32_t kMinRto = 1000;
constexpr uint32_t kMtuFloor = 576;
constexpr uint32_t kMtuDoneDistance = 16;
constexpr uint64_t kMtuSearchIntervalMs = 1800000;
constexpr uint32_t kIcmpMtuMin = 576;
constexpr uint32_t kIcmpMtuMax = 8191;
constexpr uint32_t kLargestDatagram = 65507;
constexpr uint32_t kSmallestMtu = 64;

}  // namespace

void UTPSocket::TakeDelaySamples(const UtpHeader& header, std::optional<uint64_t> min_rtt_us, size_t acked_bytes) {
  uint64_t now = context->current_ms;
  uint32_t now_us = static_cast<uint32_t>(context->Microseconds());
  if (header.timestamp != 0) {
    reply_micro = now_us - header.timestamp;
    if (reply_micro != 0) {
      uint32_t previous_base = their_hist.delay_base();
      their_hist.AddSample(reply_micro, now);
      uint32_t base = their_hist.delay_base();
      if (previous_base != 0 && WrappingBefore32(base, previous_base) && previous_base - base <= kMaxPeerBaseShiftUs) {
        our_hist.Shift(previous_base - base);
      }
    }
  } else {
    reply_micro = 0;
  }

  uint32_t sample = header.timestamp_difference;
  bool sampled = sample != 0 && sample != 0x7FFFFFFF;
  if (sampled) {
    last_measured_delay = now;
    our_hist.AddSample(sample, now);
    int64_t difference = 0;
    if (average_delay_base == 0) {
      average_delay_base = sample;
    } else {
      difference = WrappingBefore32(sample, average_delay_base) ? -int64_t{average_delay_base - sample}
                                                                 : int64_t{sample - average_delay_base};
    }
    current_delay_sum += difference;
    ++current_delay_samples;
    if (now >= average_sample_time) {
      average_sample_time += kAveragePeriodMs;
      int64_t previous = average_delay;
      average_delay = current_delay_sum / current_delay_samples;
      current_delay_sum = 0;
      current_delay_samples = 0;
      int64_t low = std::min(previous, average_delay);
      int64_t high = std::max(previous, average_delay);
      if (low > 0) {
        average_delay_base += static_cast<uint32_t>(low);
        average_delay -= low;
        previous -= low;
      } else if (high < 0) {
        average_delay_base -= static_cast<uint32_t>(-high);
        average_delay -= high;
        previous -= high;
      }
      clock_drift_raw = average_delay - previous;
      clock_drift = (7 * clock_drift + clock_drift_raw) / 8;
    }
  }

  uint32_t ours = our_hist.Value();
  if (min_rtt_us && *min_rtt_us < ours) our_hist.Shift(static_cast<uint32_t>(ours - *min_rtt_us));
  if (sampled && acked_bytes > 0) UpdateWindow(acked_bytes, min_rtt_us);
}

void UTPSocket::UpdateWindow(size_t acked_bytes, std::optional<uint64_t> min_rtt_us) {
  uint64_t now = context->current_ms;
  int64_t our_delay = our_hist.Value();
  if (min_rtt_us) our_delay = std::min<int64_t>(our_delay, static_cast<int64_t>(std::min<uint64_t>(*min_rtt_us, INT64_MAX)));
  Call({.id = UtpCallbackId::UTP_ON_DELAY_SAMPLE, .delay_sample = static_cast<uint32_t>(our_delay / 1000)});
  int64_t target = target_delay > 0 ? target_delay : kDefaultTargetDelayUs;
  int64_t penalty = 0;
  if (clock_drift < kDriftPenaltyStart) {
    penalty = (-clock_drift + kDriftPenaltyStart) / 7;
    our_delay += penalty;
  }
  int64_t off_target = target - our_delay;
  double bytes = static_cast<double>(acked_bytes);
  double window = max_window;
  double window_factor = std::min(bytes, window) / std::max(window, bytes);
  double delay_factor = static_cast<double>(off_target) / static_cast<double>(target);
  double gain = kMaxGainPerRoundTrip * window_factor * delay_factor;
  if (gain > 0 && now - last_maxed_out_window > kGrowthFrozenAfterMs) gain = 0;
  double ledbat_window = std::max<double>(kMinWindow, window + gain);
  double next = window;
  if (slow_start) {
    double slow_start_window = window + window_factor * PacketPayload();
    if (slow_start_window > ssthresh) {
      slow_start = false;
    } else if (static_cast<double>(our_delay) > 0.9 * static_cast<double>(target)) {
      slow_start = false;
      ssthresh = max_window;
    } else {
      next = std::max(slow_start_window, ledbat_window);
    }
  } else {
    next = ledbat_window;
  }
  next = std::min(next, static_cast<double>(opt_sndbuf));
  max_window = static_cast<uint32_t>(std::max(next, static_cast<double>(kMinWindow)));

  if (!context->log_debug) return;
  uint32_t rtt_base = rtt_hist.delay_base();
  Logf(UtpLogLevel::debug,
       "actual_delay:%u our_delay:%" PRId64 " their_delay:%u off_target:%" PRId64
       " max_window:%u delay_base:%u delay_sum:%" PRId64 " target_delay:%" PRId64
       " acked_bytes:%zu cur_window:%u scaled_gain:%f rtt:%u rate:%" PRIu64
       " wnduser:%u rto:%u timeout:%" PRId64 " get_microseconds:%" PRIu64
       " cur_window_packets:%u packet_size:%u their_delay_base:%u their_actual_delay:%u average_delay:%" PRId64
       " clock_drift:%" PRId64 " clock_drift_raw:%" PRId64 " delay_penalty:%" PRId64
       " current_delay_sum:%" PRId64 " current_delay_samples:%" PRId64 " average_delay_base:%u"
       " last_maxed_out_window:%" PRIu64 " opt_sndbuf:%u current_ms:%" PRIu64 " ",
       our_hist.Value(), our_delay / 1000, their_hist.Value() / 1000, off_target / 1000, max_window,
       our_hist.delay_base(), (our_delay + their_hist.Value()) / 1000, target / 1000, acked_bytes,
       static_cast<uint32_t>(cur_window - std::min<size_t>(cur_window, acked_bytes)), gain, rtt,
       uint64_t{max_window} * 1000 / (rtt_base != 0 ? rtt_base : 50), max_window_user, rto,
       static_cast<int64_t>(rto_timeout - now), context->Microseconds(), unsigned{cur_window_packets},
       PacketPayload(), their_hist.delay_base(), their_hist.Value(), average_delay, clock_drift, clock_drift_raw,
       penalty / 1000, current_delay_sum, current_delay_samples, average_delay_base, last_maxed_out_window,
       opt_sndbuf, now);
}

void UTPSocket::DecayWindow() {
  uint64_t now = context->current_ms;
  if (now - last_rwin_decay < kDecaySpacingMs) return;
  max_window = std::max(max_window / 2, kMinWindow);
  last_rwin_decay = now;
  slow_start = false;
  ssthresh = max_window;
}

void UTPSocket::UpdateRoundTrip(const UtpOutgoingPacket& packet) {
  uint64_t now_us = context->Microseconds();
  uint64_t elapsed_ms = packet.time_sent < now_us ? (now_us - packet.time_sent) / 1000 : 0;
  int64_t e = static_cast<int64_t>(std::min<uint64_t>(elapsed_ms, UINT32_MAX / 8));
  if (first_rtt_sample) {
    first_rtt_sample = false;
    rtt = static_cast<uint32_t>(e);
    rtt_var = static_cast<uint32_t>(e / 2);
  } else {
    int64_t delta = std::llabs(int64_t{rtt} - e);
    rtt_var = static_cast<uint32_t>(int64_t{rtt_var} + (delta - int64_t{rtt_var}) / 4);
    rtt = static_cast<uint32_t>(int64_t{rtt} - rtt / 8 + e / 8);
    rtt_hist.AddSample(static_cast<uint32_t>(e), context->current_ms);
  }
  rto = static_cast<uint32_t>(std::clamp<uint64_t>(uint64_t{rtt} + 4 * uint64_t{rtt_var}, kMinRto, UINT32_MAX));
}

void UTPSocket::MtuReset() {
  uint64_t reported = Call({.id = UtpCallbackId::UTP_GET_UDP_MTU});
  mtu_ceiling = static_cast<uint32_t>(std::clamp<uint64_t>(reported, kSmallestMtu, kLargestDatagram));
  mtu_floor = std::min(kMtuFloor, mtu_ceiling);
  Logf(UtpLogLevel::mtu, "MTU [RESET] floor:%d ceiling:%d current:%d", mtu_floor, mtu_ceiling, mtu_last);
  mtu_discover_time = context->current_ms + kMtuSearchIntervalMs;
}

void UTPSocket::MtuUpdate() {
  mtu_last = (mtu_floor + mtu_ceiling) / 2;
  mtu_probe_seq = 0;
  mtu_probe_size = 0;
  if (mtu_ceiling - mtu_floor <= kMtuDoneDistance) {
    mtu_last = mtu_floor;
    Logf(UtpLogLevel::mtu, "MTU [DONE] floor:%d ceiling:%d current:%d", mtu_floor, mtu_floor, mtu_last);
    mtu_ceiling = mtu_floor;
    mtu_discover_time = context->current_ms + kMtuSearchIntervalMs;
  }
}

void UTPSocket::MtuOnSend(UtpOutgoingPacket& packet, uint16_t seq, uint32_t* flags) {
  if (mtu_discover_time < context->current_ms) MtuReset();
  uint32_t length = static_cast<uint32_t>(packet.bytes.size());
  if (mtu_floor < mtu_ceiling && length > mtu_floor && length <= mtu_ceiling && mtu_probe_size == 0 && seq_nr != 1 &&
      packet.transmissions == 0) {
    mtu_probe_seq = seq;
    mtu_probe_size = length;
    Logf(UtpLogLevel::mtu, "MTU [PROBE] floor:%d ceiling:%d current:%d", mtu_floor, mtu_ceiling, mtu_probe_size);
    *flags |= kUtpDontFragment;
  }
}

void UTPSocket::MtuProbeAcked() {
  mtu_floor = mtu_probe_size;
  MtuUpdate();
  Logf(UtpLogLevel::mtu, "MTU [ACK] floor:%d ceiling:%d current:%d", mtu_floor, mtu_ceiling, mtu_last);
}

void UTPSocket::MtuDuplicateAck(uint16_t ack) {
  if (mtu_probe_size == 0) return;
  if (ack != static_cast<uint16_t>(mtu_probe_seq - 1)) {
    mtu_probe_seq = 0;
    mtu_probe_size = 0;
    return;
  }
  mtu_ceiling = mtu_probe_size - 1;
  MtuUpdate();
  Logf(UtpLogLevel::mtu, "MTU [DUPACK] floor:%d ceiling:%d current:%d", mtu_floor, mtu_ceiling, mtu_last);
}

void UTPSocket::MtuProbeTimeout() {
  mtu_ceiling = mtu_probe_size - 1;
  MtuUpdate();
  Logf(UtpLogLevel::mtu, "MTU [PROBE-TIMEOUT] floor:%d ceiling:%d current:%d", mtu_floor, mtu_ceiling, mtu_last);
  Log(UtpLogLevel::mtu, "MTU [TIMEOUT]");
}

void UTPSocket::MtuIcmp(uint16_t next_hop_mtu) {
  if (next_hop_mtu >= kIcmpMtuMin && next_hop_mtu <= kIcmpMtuMax) {
    mtu_ceiling = std::min<uint32_t>(next_hop_mtu, mtu_ceiling);
    mtu_floor = std::min(mtu_floor, mtu_ceiling);
    MtuUpdate();
    mtu_last = mtu_ceiling;
  } else {
    mtu_ceiling = (mtu_floor + mtu_ceiling) / 2;
    MtuUpdate();
  }
  Logf(UtpLogLevel::mtu, "MTU [ICMP] floor:%d ceiling:%d current:%d", mtu_floor, mtu_ceiling, mtu_last);
}

}  // namespace zuza
