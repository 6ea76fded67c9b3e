// Acknowledgements come from anyone who can reach the port, every field
// untrusted. Random acknowledgement datagrams are applied to a send queue of
// 1,000 packets handed out: each datagram sits in a block of exactly its
// size, so that a read past it is reported, the ring's reader checks every
// index, and after every step the in-flight count stays within the packets
// ever handed out (a count taken below zero would wrap far beyond) and the
// ring stays in sequence order.
//
// Input: 4 bytes of the first sequence number, then records of
// [mode, kind, A (4), B (4), E, L, body bytes...]. Mode bits: 1 and 2 make
// A and B offsets from the first sequence number (16-bit, signed) instead
// of raw numbers; 4 cuts the last byte off the datagram; 8 compresses
// afterwards; 16 runs a dispatch step that resends the candidates and
// hands out new packets; 32 lets the retransmission timer fire first.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "utp3/config.h"
#include "utp3/incoming_ack_queue.h"
#include "utp3/packet_format.h"
#include "utp3/rate_estimator.h"
#include "utp3/rtt_estimate.h"
#include "utp3/send_queue.h"

using namespace zuza;
using namespace zuza::Utp3;

namespace {

constexpr uint64_t kPackets = 1000;
constexpr size_t kRecordHeader = 12;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : bytes_(data, size) {}

  size_t left() const { return bytes_.size() - next_; }
  uint8_t Byte() { return next_ < bytes_.size() ? bytes_[next_++] : 0; }
  uint32_t U32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t{Byte()} << (8 * i);
    return value;
  }
  std::span<const uint8_t> Take(size_t n) {
    n = std::min(n, left());
    const std::span<const uint8_t> taken = bytes_.subspan(next_, n);
    next_ += n;
    return taken;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t next_ = 0;
};

// Hand-outs so far.
uint64_t taken = 0;

void Check(SendQueue& queue) {
  OutgoingRing::Reader reader(queue.ring());
  if (reader.size() > kPackets) abort();
  for (uint64_t i = 1; i < reader.size(); ++i) {
    if (!SequenceIsAfter(reader[i].record.sequence, reader[i - 1].record.sequence)) abort();
  }
  if (queue.in_flight() > taken) abort();
}

void Take(DispatchPlan& plan, OutgoingPacket& packet, bool retransmission) {
  if (retransmission) {
    plan.TakeRetransmission(packet);
  } else {
    plan.TakeNew(packet);
  }
  ++taken;
}

void Dispatch(SendQueue& queue, int64_t now_us) {
  DispatchPlan plan = queue.PrepareDispatch(now_us);
  plan.budget.by_window = 64;
  plan.budget.by_pacing = 64;
  {
    OutgoingRing::Reader reader(queue.ring());
    while (OutgoingPacket* packet = plan.NextCandidate(reader)) Take(plan, *packet, true);
    for (uint64_t i = plan.NewPassStart(reader); i < reader.size() && plan.budget.by_pacing > 0; ++i) {
      if (!reader[i].record.has(OutgoingPacket::kAcked)) Take(plan, reader[i].record, false);
    }
  }
  queue.FinishDispatch(plan);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  taken = 0;
  SocketConfig config;
  config.initial_seq = input.U32();
  config.nagle_delay_max = 0;
  const SequenceNumber first = static_cast<SequenceNumber>(config.initial_seq);
  RttEstimate rtt;
  RateEstimator estimator(rtt, config);
  SendQueue queue(config, ContextConfig{}, rtt, estimator);
  const std::vector<uint8_t> payload(kPackets * queue.payload_capacity(), 0x5A);
  if (queue.Write(payload, 1, 0) != payload.size()) abort();

  // Everything goes out at the start, in one batch.
  {
    DispatchPlan plan = queue.PrepareDispatch(0);
    OutgoingRing::Reader reader(queue.ring());
    for (uint64_t i = 0; i < reader.size(); ++i) Take(plan, reader[i].record, false);
    queue.FinishDispatch(plan);
  }
  if (queue.in_flight() != kPackets) abort();

  int64_t now_us = 1000;
  while (input.left() >= kRecordHeader) {
    const uint8_t mode = input.Byte();
    PacketHeader header;
    header.set_type(static_cast<PktType>(input.Byte()));
    header.set_connection_id(1);
    const uint32_t a = input.U32();
    const uint32_t b = input.U32();
    header.set_a(mode & 1 ? first + static_cast<uint32_t>(static_cast<int16_t>(a)) : a);
    header.set_sequence_number(mode & 2 ? first + static_cast<uint32_t>(static_cast<int16_t>(b)) : b);
    const uint8_t e = input.Byte();
    const uint8_t l = input.Byte();
    header.set_extension_length(e);
    header.set_length(l);
    const std::span<const uint8_t> bodies = input.Take(size_t{e} + l);
    size_t length = kPacketHeaderSize + bodies.size();
    if ((mode & 4) && length > 0) --length;

    const std::unique_ptr<uint8_t[]> datagram(new uint8_t[length]);
    std::memcpy(datagram.get(), header.bytes().data(), std::min(length, kPacketHeaderSize));
    if (length > kPacketHeaderSize) std::memcpy(datagram.get() + kPacketHeaderSize, bodies.data(), length - kPacketHeaderSize);
    AckIncomingPacket ack;
    ack.header = datagram.get();
    ack.length = length;
    queue.ProcessAck(now_us, ack);
    Check(queue);
    if (mode & 8) {
      queue.Compress();
      Check(queue);
    }
    if (mode & 32) queue.SetTimedOut();
    if (mode & 16) {
      Dispatch(queue, now_us);
      Check(queue);
    }
    now_us += 37000;
  }
  queue.ReleaseAll(now_us);
  Check(queue);
  return 0;
}
