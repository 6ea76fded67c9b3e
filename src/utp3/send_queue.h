#pragma once
// SendQueue: the outgoing half of a connection. It cuts the bytes the user
// writes into Data packets of at most one payload each (holding small
// writes back in a Nagle buffer for a configurable time), numbers every
// packet, and keeps it in the in-flight ring until the peer acknowledges
// it. Acknowledgements (ProcessAck) mark packets received or lost and feed
// the round-trip window; the retransmission timer's timeout resets what
// counts as in flight; PrepareDispatch works out, before each dispatch
// step, how many packets may go out and which lost ones are due again.
//
// Threads:
// - owner's thread (serialised by the socket): Write, ReleaseNagle,
//   WritePackets, SetTimedOut, SetPacketSize, SetName, ReleaseAll (at
//   teardown, once the dispatch thread no longer serves the socket), the
//   ring's one writer;
// - dispatch thread: ProcessAck, AckUpTo, Compress, PrepareDispatch and
//   FinishDispatch, under the ring's read lock while the owner appends;
// - any thread: FillRatio, Drained and Dump.
//
// Packet buffers are packet-size spans cut from the queue's own arena
// blocks ("SendQueue") and go back in runs, one atomic subtraction per run
// of packets in one block.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "arena/arena.h"
#include "arena/span_alloc.h"
#include "arena/span_ownership.h"
#include "utp3/ack_packet.h"
#include "utp3/circular_buffer.h"
#include "utp3/config.h"
#include "utp3/incoming_ack_queue.h"
#include "utp3/packet_format.h"
#include "utp3/rate_estimator.h"
#include "utp3/rtt_estimate.h"
#include "utp3/rtt_series.h"
#include "utp3/send_timeline.h"

namespace zuza {

namespace Utp3 {

// One queued packet. flags: bit 0 in flight, bit 1 acknowledged, bit 2
// lost, bits 3 to 6 the kind index ((type + 1) mod 16: 0 Data, 1 Fin),
// which the packet's builder writes and nothing changes afterwards. The
// transmit count counts transmissions since the packet was queued or since
// the last timeout.
struct OutgoingPacket {
  static constexpr int64_t kNeverSent = INT64_MAX;
  static constexpr uint8_t kInFlight = 0x01;
  static constexpr uint8_t kAcked = 0x02;
  static constexpr uint8_t kLost = 0x04;
  static constexpr uint8_t kStateBits = kInFlight | kAcked | kLost;

  static constexpr uint8_t KindFlags(PktType type) {
    return static_cast<uint8_t>(((static_cast<uint8_t>(type) + 1) & 0x0F) << 3);
  }
  uint8_t kind_index() const { return (flags >> 3) & 0x0F; }
  bool has(uint8_t bit) const { return (flags & bit) != 0; }

  Arena::Ptr buffer;
  SequenceNumber sequence = 0;
  int64_t send_time_us = kNeverSent;
  uint8_t flags = 0;
  uint8_t transmit_count = 0;
};

using OutgoingRing = CircularBuffer<OutgoingPacket>;

// One dispatch step's view of the queue, made by PrepareDispatch on the
// dispatch thread. The retransmission pass takes NextCandidate until it
// returns null; the new-packet pass starts at NewPassStart while both
// budgets last; every packet handed out goes through TakeRetransmission or
// TakeNew. FinishDispatch then gives the counts back to the queue and
// records the batch on the acknowledgement timeline.
class DispatchPlan {
 public:
  // The next lost packet due again, in ring order, its budget taken (a
  // Data or Fin packet one unit of pacing, and one of the window when it
  // was sent once; control packets none); null once a budget or the
  // candidates are used up. reader is a read hold on the queue's ring
  // taken after PrepareDispatch.
  OutgoingPacket* NextCandidate(const OutgoingRing::Reader& reader);
  // The reader's index of the first packet the new-packet pass may hand
  // out: the one after the pending region, or the head when none is
  // pending.
  uint64_t NewPassStart(const OutgoingRing::Reader& reader) const;
  // A packet handed out now, by the retransmission pass or by the
  // new-packet pass: one more transmission, sent now, in flight. A new Data
  // or Fin packet uses one unit of each budget (the caller checks them
  // first). The caller stamps a Data packet's sample number.
  void TakeRetransmission(OutgoingPacket& packet);
  void TakeNew(OutgoingPacket& packet);

  int64_t now_us = 0;
  int64_t average_us = 0;
  int64_t rtt_floor_us = 0;
  // Packets in the ring, and the send allowance min(by_window, by_pacing).
  uint64_t queued = 0;
  uint64_t allowance = 0;
  // What the passes may still use.
  SendBudget budget;
  // The sequence numbers handed out whose acknowledgement is not yet due.
  std::optional<SendTimeline::Pending> pending;
  uint64_t first_sent = 0;
  uint64_t resent_once = 0;
  uint64_t resent_other = 0;

 private:
  friend class SendQueue;

  void MarkSent(OutgoingPacket& packet);

  // Ring positions: the candidates [next_, end_) and the new pass's start.
  uint64_t next_ = 0;
  uint64_t end_ = 0;
  uint64_t new_from_ = 0;
  // A lost packet older than this is due again.
  int64_t lost_age_us_ = 0;
  uint64_t handed_out_ = 0;
  std::optional<SequenceNumber> last_resent_;
  std::optional<SequenceNumber> last_new_;
};

class SendQueue {
 public:
  // The in-flight count is recounted at most this often.
  static constexpr int64_t kRecountIntervalUs = 100000;

  // rtt and rate belong to the socket and outlive the queue.
  SendQueue(const SocketConfig& config, const ContextConfig& context, RttEstimate& rtt, RateEstimator& rate);
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // Queues data as Data packets; returns the bytes accepted: all of them,
  // or fewer when the ring is full at its maximum (the caller keeps the
  // rest).
  uint64_t Write(UserData data, uint16_t connection_id, int64_t now_us);
  // Sends the Nagle buffer as one packet when forced or when its delay has
  // run out. False only when that packet could not be queued.
  bool ReleaseNagle(int64_t now_us, uint16_t connection_id, bool force);
  // Appends up to count packets built by build(SequenceNumber& next,
  // Arena::Ptr span), which writes the datagram into the fresh packet-size
  // span, takes the number it uses from next (incrementing it), and returns
  // the record with send time never, transmit count 0 and only the kind
  // index in its flags. Returns the number appended.
  template <typename Build>
  uint64_t WritePackets(uint64_t count, Build&& build);
  template <typename Build>
  uint64_t WritePacket(Build&& build) {
    return WritePackets(1, std::forward<Build>(build));
  }

  // One acknowledgement from the peer (any datagram; only the kinds Reset,
  // Ack and the selective ones change anything), then the round-trip
  // summary.
  void ProcessAck(int64_t now_us, const AckIncomingPacket& ack);
  // Releases every packet up to and including seq.
  void AckUpTo(SequenceNumber seq, int64_t now_us);
  // Releases the acknowledged packets at or before the highest high end of
  // a selective acknowledgement seen, closing the gaps.
  void Compress();

  double FillRatio();
  // True when the ring holds no packet: the peer has acknowledged
  // everything queued. Any thread.
  bool Drained();
  DispatchPlan PrepareDispatch(int64_t now_us);
  // The end of the dispatch step the plan served.
  void FinishDispatch(const DispatchPlan& plan);
  // The retransmission timer fired: the next dispatch step sends every
  // unacknowledged packet as if for the first time.
  void SetTimedOut() { timed_out_.store(true, std::memory_order_release); }
  // Acknowledges everything queued.
  void ReleaseAll(int64_t now_us);

  void SetPacketSize(uint64_t packet_size) { packet_size_ = packet_size; }
  void SetName(std::string name) { name_ = std::move(name); }
  // " new=.. tr1=.. other=.. ack=.. infl=.. lomem=yes|no cnt=.. cap=..
  // rtt={max=.. avg=..} ctrl={<rate estimator>}"; clears the counters.
  void Dump(std::ostream& out);

  OutgoingRing& ring() { return ring_; }
  const SpanAlloc& spans() const { return spans_; }
  uint64_t payload_capacity() const;
  SequenceNumber next_sequence() const { return next_seq_; }
  uint64_t nagle_size() const { return nagle_.size(); }
  uint64_t in_flight() const { return in_flight_.load(std::memory_order_relaxed); }
  uint64_t window_capacity() const { return window_capacity_.load(std::memory_order_relaxed); }
  int64_t rtt_floor_us() const { return rtt_floor_us_; }
  const RttSeries& rtt_series() const { return rtt_series_; }
  std::optional<SequenceNumber> highest_sacked() const { return highest_sacked_; }

 private:
  void ApplySelectiveAck(const ParsedPacket& ack, int64_t now_us);
  void Reset();
  void SubtractInFlight(uint64_t count);
  void AddSample(int64_t now_us, std::optional<int64_t> smallest_us);
  void Recount(const OutgoingRing::Reader& reader, int64_t now_us);
  uint64_t BlockSize();
  // The first packet's worth of the Nagle buffer as a Data packet.
  OutgoingPacket BuildFromNagle(SequenceNumber& next, Arena::Ptr span, uint16_t connection_id);

  // Configuration.
  uint64_t packet_size_;
  const uint64_t nagle_delay_max_us_;
  const uint64_t max_send_buf_pkts_;
  const uint64_t initial_send_buf_pkts_;
  const double send_buf_factor_;
  const double mmsg_factor_;
  const int64_t rtt_floor_us_;

  RttEstimate& rtt_;
  RateEstimator& rate_;
  std::string name_ = "SendQueue";
  // The spans outlive no ring item: declared before the ring, gone after it.
  uint64_t blocks_made_ = 0;
  SpanAlloc spans_;
  OutgoingRing ring_;

  // Owner's thread.
  SequenceNumber next_seq_;
  std::vector<uint8_t> nagle_;
  int64_t nagle_since_us_ = 0;

  // Dispatch thread.
  int64_t last_recount_us_ = 0;
  SendTimeline timeline_;
  RttSeries rtt_series_;
  std::optional<SequenceNumber> highest_sacked_;

  std::atomic<uint64_t> in_flight_{0};
  std::atomic<uint64_t> window_capacity_;
  std::atomic<bool> timed_out_{false};
  std::atomic<uint64_t> first_sent_{0};
  std::atomic<uint64_t> resent_once_{0};
  std::atomic<uint64_t> resent_other_{0};
  std::atomic<uint64_t> acked_{0};
  std::atomic<bool> lomem_{false};
};

template <typename Build>
uint64_t SendQueue::WritePackets(uint64_t count, Build&& build) {
  if (count == 0) return 0;
  OutgoingRing::Writer writer(ring_);
  uint64_t written = 0;
  for (; written < count; ++written) {
    if (!writer.Reserve(writer.tail() + 1)) break;
    // Room for a header whatever the packet size.
    const SpanAlloc::Span span = spans_.Alloc(std::max<uint64_t>(packet_size_, kPacketHeaderSize));
    writer.Append(build(next_seq_, Arena::Ptr(span.data, span.block, SpanOwnership::kNotOwned)));
  }
  // The dispatch thread may release these packets as soon as they are
  // published.
  spans_.Flush();
  writer.Commit();
  return written;
}

}  // namespace Utp3

}  // namespace zuza
