#pragma once
// A send queue with the socket's pieces around it (round-trip estimate, rate
// estimator), a scripted dispatch step that hands packets out regardless of
// the budgets, and the acknowledgement datagrams the peer would send.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "utp3/ack_packet.h"
#include "utp3/config.h"
#include "utp3/incoming_ack_queue.h"
#include "utp3/packet_format.h"
#include "utp3/rate_estimator.h"
#include "utp3/rtt_estimate.h"
#include "utp3/send_queue.h"

namespace zuza {

namespace Utp3 {

constexpr uint16_t kQueueConnectionId = 0x4321;

struct QueueUnderTest {
  explicit QueueUnderTest(const SocketConfig& config = {}, const ContextConfig& context = {})
      : estimator(rtt, config), queue(config, context, rtt, estimator) {}

  // Queues count full Data packets; returns the number queued.
  uint64_t Queue(uint64_t count) {
    const ByteVector bytes(count * queue.payload_capacity(), 0x5A);
    return queue.Write(bytes, kQueueConnectionId, 0) / queue.payload_capacity();
  }

  // A dispatch step at now_us that hands out count packets from the new
  // pass's start as first transmissions.
  void HandOut(int64_t now_us, uint64_t count) {
    DispatchPlan plan = queue.PrepareDispatch(now_us);
    {
      OutgoingRing::Reader reader(queue.ring());
      for (uint64_t i = plan.NewPassStart(reader); i < reader.size() && count > 0; ++i, --count)
        plan.TakeNew(reader[i].record);
    }
    queue.FinishDispatch(plan);
  }

  // The packets in the ring: "F" in flight, "A" acknowledged, "L" lost,
  // "-" none of them, one letter each.
  std::string States() {
    std::string states;
    OutgoingRing::Reader reader(queue.ring());
    for (uint64_t i = 0; i < reader.size(); ++i) {
      const OutgoingPacket& packet = reader[i].record;
      states += packet.has(OutgoingPacket::kAcked)  ? 'A'
                : packet.has(OutgoingPacket::kLost) ? 'L'
                : packet.has(OutgoingPacket::kInFlight) ? 'F'
                                                        : '-';
    }
    return states;
  }

  std::vector<SequenceNumber> Sequences() {
    std::vector<SequenceNumber> sequences;
    OutgoingRing::Reader reader(queue.ring());
    for (uint64_t i = 0; i < reader.size(); ++i) sequences.push_back(reader[i].record.sequence);
    return sequences;
  }

  void Ack(int64_t now_us, std::span<const uint8_t> datagram) {
    AckIncomingPacket ack;
    ack.header = datagram.data();
    ack.length = datagram.size();
    queue.ProcessAck(now_us, ack);
  }

  uint64_t Samples() const {
    uint64_t count = 0;
    for (const RttSeries::Bucket& bucket : queue.rtt_series().buckets()) count += bucket.count;
    return count;
  }

  std::string Dump() {
    std::ostringstream out;
    queue.Dump(out);
    return out.str();
  }

  RttEstimate rtt;
  RateEstimator estimator;
  SendQueue queue;
};

// An acknowledgement datagram of exactly its size.
inline ByteVector AckDatagram(PktType type, SequenceNumber b, SequenceNumber a, std::span<const uint8_t> body2 = {},
                              const RateReport& report = {}) {
  std::array<uint8_t, RateReport::kSize> body1{};
  report.Write(body1);
  ByteVector datagram(AckPacketSize(body1.size(), body2.size()), 0);
  EXPECT_TRUE(BuildAckPacket(datagram, type, kQueueConnectionId, body1, body2, a, b));
  return datagram;
}

}  // namespace Utp3

}  // namespace zuza
