#include "utp3/send_queue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "utp3/saturating_cast.h"

namespace zuza {

namespace Utp3 {

namespace {

constexpr uint64_t kBlockGrowth = 10;

// Microseconds since a packet's last transmission; 0 for one sent now or
// never.
int64_t AgeUs(int64_t now_us, const OutgoingPacket& packet) {
  return packet.send_time_us >= now_us ? 0 : now_us - packet.send_time_us;
}

uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  return b != 0 && a > std::numeric_limits<uint64_t>::max() / b ? std::numeric_limits<uint64_t>::max() : a * b;
}

// The reader's index of the first packet whose sequence number satisfies
// after(sequence), the packets being in sequence order.
template <typename After>
uint64_t PartitionPoint(const OutgoingRing::Reader& reader, After after) {
  uint64_t low = 0;
  uint64_t high = reader.size();
  while (low < high) {
    const uint64_t middle = low + (high - low) / 2;
    if (after(reader[middle].record.sequence)) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return low;
}

// The first packet whose number is after seq.
uint64_t UpperBound(const OutgoingRing::Reader& reader, SequenceNumber seq) {
  return PartitionPoint(reader, [seq](SequenceNumber s) { return SequenceIsAfter(s, seq); });
}

// The first packet whose number is not before seq.
uint64_t LowerBound(const OutgoingRing::Reader& reader, SequenceNumber seq) {
  return PartitionPoint(reader, [seq](SequenceNumber s) { return !SequenceIsAfter(seq, s); });
}

// A Data packet carrying payload (at most one packet's capacity), numbered
// from next.
OutgoingPacket BuildData(SequenceNumber& next, Arena::Ptr span, uint16_t connection_id, UserData payload) {
  PacketHeader header;
  header.set_type(PktType::Data);
  header.set_connection_id(connection_id);
  header.set_sequence_number(next);
  header.set_length(static_cast<uint16_t>(payload.size()));
  std::memcpy(span.data(), header.bytes().data(), kPacketHeaderSize);
  if (!payload.empty()) std::memcpy(span.data() + kPacketHeaderSize, payload.data(), payload.size());
  OutgoingPacket packet;
  packet.buffer = std::move(span);
  packet.sequence = next++;
  packet.flags = OutgoingPacket::KindFlags(PktType::Data);
  return packet;
}

// A sender's missing set: the kind's reader of body 2.
template <typename Fn>
void WithMissingSet(const ParsedPacket& ack, Fn&& fn) {
  switch (ack.type()) {
    case PktType::SackBitmap: {
      const BitSetReader bits(ack.body2);
      // Distance 0 is read from any non-empty body, whole word or not.
      const bool zero = !ack.body2.empty() && (ack.body2[0] & 1) != 0;
      fn([&](uint32_t distance) { return distance == 0 ? zero : bits.IsMissing(distance); });
      return;
    }
    case PktType::SackBloom: {
      const BloomFilterReader bloom(ack.body2);
      fn([&](uint32_t distance) { return bloom.IsMissing(distance); });
      return;
    }
    default: {
      ByteRunsReader runs(ack.body2);
      fn([&](uint32_t distance) { return runs.IsMissing(distance); });
      return;
    }
  }
}

}  // namespace

OutgoingPacket* DispatchPlan::NextCandidate(const OutgoingRing::Reader& reader) {
  const uint64_t head = reader.head();
  next_ = std::max(next_, head);
  const uint64_t end = std::min(end_, head + reader.size());
  while (budget.by_window > 0 && budget.by_pacing > 0 && next_ < end) {
    OutgoingPacket& packet = reader[next_++ - head].record;
    if (!packet.has(OutgoingPacket::kLost) || AgeUs(now_us, packet) <= lost_age_us_) continue;
    const bool once = packet.transmit_count == 1;
    if (once) {
      ++resent_once;
    } else {
      ++resent_other;
    }
    // Control packets cost neither budget.
    if (packet.kind_index() < 2) {
      if (once) --budget.by_window;
      --budget.by_pacing;
    }
    return &packet;
  }
  return nullptr;
}

uint64_t DispatchPlan::NewPassStart(const OutgoingRing::Reader& reader) const {
  const uint64_t head = reader.head();
  return new_from_ <= head ? 0 : std::min(new_from_ - head, reader.size());
}

void DispatchPlan::MarkSent(OutgoingPacket& packet) {
  // The count stops at its largest value instead of wrapping to a count
  // that would make the packet look sent once.
  if (packet.transmit_count != std::numeric_limits<uint8_t>::max()) ++packet.transmit_count;
  packet.send_time_us = now_us;
  packet.flags = static_cast<uint8_t>((packet.flags & ~OutgoingPacket::kStateBits) | OutgoingPacket::kInFlight);
  ++handed_out_;
}

void DispatchPlan::TakeRetransmission(OutgoingPacket& packet) {
  MarkSent(packet);
  last_resent_ = packet.sequence;
}

void DispatchPlan::TakeNew(OutgoingPacket& packet) {
  MarkSent(packet);
  last_new_ = packet.sequence;
  if (packet.kind_index() >= 2) return;
  ++first_sent;
  if (budget.by_window > 0) --budget.by_window;
  if (budget.by_pacing > 0) --budget.by_pacing;
}

SendQueue::SendQueue(const SocketConfig& config, const ContextConfig& context, RttEstimate& rtt,
                     RateEstimator& rate)
    : packet_size_(config.max_payload_size),
      nagle_delay_max_us_(config.nagle_delay_max),
      max_send_buf_pkts_(config.max_send_buf_pkts),
      initial_send_buf_pkts_(config.initial_send_buf_pkts),
      send_buf_factor_(config.send_buf_over_cwnd_factor),
      mmsg_factor_(static_cast<double>(context.mmsg_buffer_factor)),
      rtt_floor_us_(static_cast<int64_t>(std::min<uint64_t>(
          SaturatingMultiply(context.mmsg_buffer_factor, context.expected_send_duration),
          std::numeric_limits<int64_t>::max()))),
      rtt_(rtt),
      rate_(rate),
      spans_("SendQueue", 1, [this] { return BlockSize(); }),
      ring_(config.initial_send_buf_pkts, config.max_send_buf_pkts),
      next_seq_(static_cast<SequenceNumber>(config.initial_seq)),
      timeline_(next_seq_),
      rtt_series_(config.rtt_sample_period_usec, config.rtt_track_period_usec),
      window_capacity_(config.initial_send_buf_pkts) {}

uint64_t SendQueue::BlockSize() {
  // Two blocks of the initial ring's packets, then ten times more every
  // second block; never more than the largest ring holds, so that a peer
  // that keeps one packet of each block unacknowledged cannot drive the
  // sizes beyond it.
  const uint64_t cap = SaturatingMultiply(max_send_buf_pkts_, packet_size_);
  uint64_t size = SaturatingMultiply(initial_send_buf_pkts_, packet_size_);
  for (uint64_t step = 0; step < blocks_made_ / 2 && size < cap; ++step) size = SaturatingMultiply(size, kBlockGrowth);
  ++blocks_made_;
  return std::min(size, cap);
}

uint64_t SendQueue::payload_capacity() const {
  if (packet_size_ <= kPacketHeaderSize) return 0;
  return std::min<uint64_t>(packet_size_ - kPacketHeaderSize, std::numeric_limits<uint16_t>::max());
}

uint64_t SendQueue::Write(UserData data, uint16_t connection_id, int64_t now_us) {
  const uint64_t p = payload_capacity();
  if (p == 0) return 0;
  uint64_t offset = 0;
  if (!nagle_.empty() && nagle_.size() < p) {
    offset = std::min<uint64_t>(p - nagle_.size(), data.size());
    nagle_.insert(nagle_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  const uint64_t c = nagle_.size() + (data.size() - offset);
  uint64_t packets = offset < data.size() ? c / p : 0;
  if (nagle_delay_max_us_ == 0 && c % p != 0) ++packets;

  WritePackets(packets, [&](SequenceNumber& next, Arena::Ptr span) {
    if (!nagle_.empty()) return BuildFromNagle(next, std::move(span), connection_id);
    const uint64_t n = std::min<uint64_t>(p, data.size() - offset);
    OutgoingPacket packet = BuildData(next, std::move(span), connection_id, data.subspan(offset, n));
    offset += n;
    return packet;
  });

  const uint64_t remaining = data.size() - offset;
  if (remaining == 0) return data.size();
  // The ring filled up: the caller keeps what is left.
  if (remaining + nagle_.size() >= p) return data.size() - remaining;
  nagle_.insert(nagle_.end(), data.begin() + static_cast<std::ptrdiff_t>(offset), data.end());
  nagle_since_us_ = now_us;
  return data.size();
}

bool SendQueue::ReleaseNagle(int64_t now_us, uint16_t connection_id, bool force) {
  if (nagle_.empty()) return true;
  const bool expired = now_us > nagle_since_us_ && static_cast<uint64_t>(now_us - nagle_since_us_) > nagle_delay_max_us_;
  if (!force && !expired) return true;
  if (payload_capacity() == 0) return false;
  return WritePacket([&](SequenceNumber& next, Arena::Ptr span) {
           return BuildFromNagle(next, std::move(span), connection_id);
         }) == 1;
}

OutgoingPacket SendQueue::BuildFromNagle(SequenceNumber& next, Arena::Ptr span, uint16_t connection_id) {
  // At most one payload: a smaller packet size set meanwhile leaves the
  // rest for the next packet.
  const uint64_t n = std::min<uint64_t>(nagle_.size(), payload_capacity());
  OutgoingPacket packet = BuildData(next, std::move(span), connection_id, UserData(nagle_.data(), n));
  nagle_.erase(nagle_.begin(), nagle_.begin() + static_cast<std::ptrdiff_t>(n));
  return packet;
}

void SendQueue::ProcessAck(int64_t now_us, const AckIncomingPacket& ack) {
  if (const std::optional<ParsedPacket> packet = ParsePacket(ack.datagram())) {
    switch (packet->type()) {
      case PktType::Reset:
        Reset();
        break;
      case PktType::Ack:
        AckUpTo(packet->header.a(), now_us);
        rate_.OnRateReport(RateReport::Read(packet->body1));
        break;
      case PktType::SackBitmap:
      case PktType::SackRuns:
      case PktType::SackBloom:
      case PktType::SackRunsLast:
        ApplySelectiveAck(*packet, now_us);
        break;
      default:
        break;
    }
  }
  if (const std::optional<RttSeries::Figures> figures = rtt_series_.Summary())
    rtt_.Set(figures->average_us, figures->maximum_us);
}

void SendQueue::Reset() {
  OutgoingRing::Reader reader(ring_);
  uint64_t were_in_flight = 0;
  for (uint64_t i = 0; i < reader.size(); ++i) {
    OutgoingPacket& packet = reader[i].record;
    if (packet.has(OutgoingPacket::kInFlight)) ++were_in_flight;
    packet.send_time_us = OutgoingPacket::kNeverSent;
    packet.flags = 0;
    packet.transmit_count = 0;
  }
  reader.PopFront(reader.size());
  SubtractInFlight(were_in_flight);
}

void SendQueue::SubtractInFlight(uint64_t count) {
  uint64_t current = in_flight_.load(std::memory_order_relaxed);
  while (!in_flight_.compare_exchange_weak(current, current > count ? current - count : 0,
                                           std::memory_order_relaxed)) {
  }
}

void SendQueue::AddSample(int64_t now_us, std::optional<int64_t> smallest_us) {
  if (smallest_us) rtt_series_.Add(now_us, std::max(rtt_floor_us_, *smallest_us));
}

void SendQueue::AckUpTo(SequenceNumber seq, int64_t now_us) {
  std::optional<int64_t> smallest_us;
  uint64_t removed = 0;
  {
    OutgoingRing::Reader reader(ring_);
    removed = UpperBound(reader, seq);
    uint64_t were_in_flight = 0;
    for (uint64_t i = removed; i-- > 0;) {
      const OutgoingPacket& packet = reader[i].record;
      // A packet a selective acknowledgement took already was measured
      // then; its age now says nothing about the round trip.
      if (packet.transmit_count == 1 && !packet.has(OutgoingPacket::kAcked))
        smallest_us = std::min(smallest_us.value_or(INT64_MAX), AgeUs(now_us, packet));
      if (packet.has(OutgoingPacket::kInFlight)) ++were_in_flight;
    }
    reader.PopFront(removed);
    SubtractInFlight(were_in_flight);
  }
  acked_.fetch_add(removed, std::memory_order_relaxed);
  AddSample(now_us, smallest_us);
}

void SendQueue::ApplySelectiveAck(const ParsedPacket& ack, int64_t now_us) {
  const SequenceNumber high = ack.header.a();
  std::optional<int64_t> smallest_us;
  uint64_t clean = 0;
  {
    OutgoingRing::Reader reader(ring_);
    const uint64_t end = UpperBound(reader, high);
    const uint64_t first =
        ack.type() == PktType::SackRunsLast ? 0 : std::min(end, LowerBound(reader, ack.header.sequence_number()));
    uint64_t left_flight = 0;
    // Newest first: the distances grow as the walk goes down, so the
    // missing-set readers only move forward.
    WithMissingSet(ack, [&](auto&& is_missing) {
      for (uint64_t i = end; i-- > first;) {
        OutgoingPacket& packet = reader[i].record;
        if (packet.has(OutgoingPacket::kAcked)) continue;
        const bool in_flight = packet.has(OutgoingPacket::kInFlight);
        if (is_missing(static_cast<uint32_t>(high - packet.sequence))) {
          // A packet not in flight (never sent, or already lost) stays as
          // it is.
          if (!in_flight) continue;
          packet.flags = static_cast<uint8_t>((packet.flags & ~OutgoingPacket::kInFlight) | OutgoingPacket::kLost);
          ++left_flight;
          continue;
        }
        if (in_flight) ++left_flight;
        packet.flags = static_cast<uint8_t>((packet.flags & ~OutgoingPacket::kStateBits) | OutgoingPacket::kAcked);
        if (packet.transmit_count == 1) {
          smallest_us = std::min(smallest_us.value_or(INT64_MAX), AgeUs(now_us, packet));
          ++clean;
        }
      }
    });
    SubtractInFlight(left_flight);
  }
  acked_.fetch_add(clean, std::memory_order_relaxed);
  AddSample(now_us, smallest_us);
  if (!highest_sacked_ || SequenceIsAfter(high, *highest_sacked_)) highest_sacked_ = high;
  rate_.OnRateReport(RateReport::Read(ack.body1));
}

void SendQueue::Compress() {
  if (!highest_sacked_) return;
  OutgoingRing::Reader reader(ring_);
  const uint64_t p = UpperBound(reader, *highest_sacked_);
  // The packets kept move up into the holes the released ones leave, so
  // that [hole, p) ends up holding exactly them, in order.
  uint64_t hole = p;
  {
    BufferRunRelease release;
    for (uint64_t i = p; i-- > 0;) {
      OutgoingPacket& packet = reader[i].record;
      if (packet.has(OutgoingPacket::kAcked)) {
        release.Add(packet.buffer);
        continue;
      }
      if (--hole != i) reader[hole].record = std::move(packet);
    }
  }
  reader.PopFront(hole);
}

double SendQueue::FillRatio() {
  OutgoingRing::Reader reader(ring_);
  return static_cast<double>(reader.size()) / static_cast<double>(std::max<uint64_t>(window_capacity(), 1));
}

bool SendQueue::Drained() {
  OutgoingRing::Reader reader(ring_);
  return reader.size() == 0;
}

void SendQueue::Recount(const OutgoingRing::Reader& reader, int64_t now_us) {
  if (last_recount_us_ + kRecountIntervalUs >= now_us) return;
  last_recount_us_ = now_us;
  const int64_t limit_us = rtt_floor_us_ + 2 * rtt_.average_us();
  uint64_t count = 0;
  for (uint64_t i = 0; i < reader.size(); ++i) {
    const OutgoingPacket& packet = reader[i].record;
    if (packet.has(OutgoingPacket::kInFlight) && AgeUs(now_us, packet) <= limit_us) ++count;
  }
  in_flight_.store(count, std::memory_order_relaxed);
}

DispatchPlan SendQueue::PrepareDispatch(int64_t now_us) {
  DispatchPlan plan;
  plan.now_us = now_us;
  plan.average_us = rtt_.average_us();
  plan.rtt_floor_us = rtt_floor_us_;
  plan.lost_age_us_ = SaturatingCast<int64_t>(std::trunc(1.2 * static_cast<double>(plan.average_us))) + rtt_floor_us_;

  OutgoingRing::Reader reader(ring_);
  const uint64_t head = reader.head();
  plan.next_ = plan.end_ = plan.new_from_ = head;
  plan.queued = reader.size();
  if (plan.queued == 0) return plan;

  if (timed_out_.exchange(false, std::memory_order_acq_rel)) {
    for (uint64_t i = 0; i < reader.size(); ++i) {
      OutgoingPacket& packet = reader[i].record;
      packet.flags = static_cast<uint8_t>(packet.flags & ~(OutgoingPacket::kInFlight | OutgoingPacket::kLost));
      packet.transmit_count = 0;
    }
    last_recount_us_ = now_us;
    in_flight_.store(0, std::memory_order_relaxed);
    rate_.RestartSlowStart(now_us);
  } else {
    Recount(reader, now_us);
  }

  plan.budget = rate_.GetSendBudget(plan.queued, now_us, in_flight());
  plan.allowance = std::min(plan.budget.by_window, plan.budget.by_pacing);

  const double packets = std::max(static_cast<double>(plan.budget.window) * send_buf_factor_,
                                  static_cast<double>(plan.allowance) * send_buf_factor_ * mmsg_factor_);
  uint64_t capacity = SaturatingMultiply(SaturatingCast<uint64_t>(std::trunc(packets)),
                                         static_cast<uint64_t>(mmsg_factor_));
  if (capacity > max_send_buf_pkts_) {
    capacity = max_send_buf_pkts_;
    lomem_.store(true, std::memory_order_relaxed);
  }
  window_capacity_.store(capacity, std::memory_order_relaxed);

  plan.pending = timeline_.FirstPending(now_us);
  if (plan.pending) {
    plan.end_ = head + LowerBound(reader, plan.pending->first);
    plan.new_from_ = head + UpperBound(reader, plan.pending->last);
  }
  return plan;
}

void SendQueue::FinishDispatch(const DispatchPlan& plan) {
  first_sent_.fetch_add(plan.first_sent, std::memory_order_relaxed);
  resent_once_.fetch_add(plan.resent_once, std::memory_order_relaxed);
  resent_other_.fetch_add(plan.resent_other, std::memory_order_relaxed);
  in_flight_.fetch_add(plan.handed_out_, std::memory_order_relaxed);
  if (plan.last_resent_) timeline_.Advance(*plan.last_resent_);
  if (plan.last_new_) timeline_.Push(plan.now_us + plan.average_us, *plan.last_new_);
}

void SendQueue::ReleaseAll(int64_t now_us) {
  AckUpTo(next_seq_ - 1, now_us);
}

void SendQueue::Dump(std::ostream& out) {
  out << " new=" << first_sent_.exchange(0, std::memory_order_relaxed)
      << " tr1=" << resent_once_.exchange(0, std::memory_order_relaxed)
      << " other=" << resent_other_.exchange(0, std::memory_order_relaxed)
      << " ack=" << acked_.exchange(0, std::memory_order_relaxed) << " infl=" << in_flight()
      << " lomem=" << (lomem_.exchange(false, std::memory_order_relaxed) ? "yes" : "no");
  {
    OutgoingRing::Reader reader(ring_);
    out << " cnt=" << reader.size() << " cap=" << (reader.capacity() == 0 ? 0 : reader.capacity() - 1);
  }
  out << " rtt={max=" << rtt_.maximum_us() / 1000 << " avg=" << rtt_.average_us() / 1000 << "} ctrl={";
  rate_.Dump(out);
  out << "}";
}

}  // namespace Utp3

}  // namespace zuza
