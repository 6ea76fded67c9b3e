#include "utp3/incoming_ack_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "arena/arena.h"
#include "arena/span_ownership.h"
#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

namespace {

// A queued datagram; its connection id is its place in the queue, oldest 0.
struct Queued {
  PktType type;
  SequenceNumber a = 0;
  SequenceNumber b = 0;
  size_t length = kPacketHeaderSize;
};

void EnqueueAcks(IncomingAckQueue& queue, const std::vector<Queued>& packets) {
  IncomingAckQueue::Ring::Writer writer(queue.ring());
  for (size_t i = 0; i < packets.size(); ++i) {
    PacketHeader header;
    header.set_type(packets[i].type);
    header.set_connection_id(static_cast<uint16_t>(i));
    header.set_a(packets[i].a);
    header.set_sequence_number(packets[i].b);
    const size_t length = packets[i].length;
    uint8_t* bytes = new uint8_t[kPacketHeaderSize]();
    std::copy_n(header.bytes().begin(), std::min(length, kPacketHeaderSize), bytes);
    AckIncomingPacket packet;
    packet.buffer = Arena::Ptr(bytes, nullptr, SpanOwnership::kOwnedHeap);
    packet.header = bytes;
    packet.length = length;
    ASSERT_TRUE(writer.Append(std::move(packet)));
  }
}

// The places of the packets handed over, in the order handed.
std::vector<uint16_t> DrainInto(IncomingAckQueue& queue, uint64_t* count) {
  std::vector<uint16_t> handed;
  *count = queue.DrainIncomingAcks([&handed](const AckIncomingPacket& packet) {
    handed.push_back(PacketHeader(packet.datagram().first<kPacketHeaderSize>()).connection_id());
  });
  return handed;
}

struct DrainCase {
  std::string name;
  std::vector<Queued> queued;  // oldest first
  std::vector<uint16_t> handed;
};

TEST(Utp3IncomingAckQueueTest, ADrainHandsOverWhatStillTellsSomethingNewestFirstAndEmptiesTheQueue) {
  constexpr PktType kAck = PktType::Ack;
  constexpr PktType kRuns = PktType::SackRuns;
  constexpr PktType kLast = PktType::SackRunsLast;
  const std::vector<DrainCase> cases = {
      {"every reset", {{PktType::Reset}, {kAck, 5}, {PktType::Reset}}, {2, 1, 0}},
      {"older acks only when they reach further than the last one kept",
       {{kAck, 10}, {kAck, 20}, {kAck, 12}, {kAck, 15}},
       {3, 1}},
      {"a SackRunsLast is a cumulative ack", {{kLast, 30}, {kAck, 25}, {kLast, 25}}, {2, 0}},
      {"cumulative points compare around the circle",
       {{kAck, 0xfffffff0}, {kAck, 3}, {kAck, 0xfffffffe}},
       {2, 1}},
      {"the pieces of one SACK all go", {{kRuns, 100, 90}, {kRuns, 89, 80}, {kLast, 79}}, {2, 1, 0}},
      {"an older piece that covers nothing lower or higher is dropped",
       {{kRuns, 95, 85}, {kRuns, 100, 90}, {kRuns, 89, 80}},
       {2, 1}},
      {"an older piece that reaches lower becomes the reference",
       {{kRuns, 75, 65}, {kRuns, 70, 55}, {kRuns, 70, 60}, {kRuns, 89, 80}},
       {3, 2, 1}},
      {"reaching lower keeps the highest A when the piece's own is below it",
       {{kRuns, 88, 70}, {kRuns, 70, 60}, {kRuns, 89, 80}},
       {2, 1}},
      {"bitmap and bloom pieces are SACK pieces too",
       {{PktType::SackBloom, 50, 40}, {PktType::SackBitmap, 60, 45}, {kRuns, 55, 50}},
       {2, 1, 0}},
      {"ranges compare around the circle",
       {{kRuns, 0xfffffff8, 0xfffffff0}, {kRuns, 5, 0xfffffffa}, {kRuns, 20, 10}},
       {2, 1, 0}},
      {"other kinds and records shorter than a header are dropped",
       {{PktType::Data, 90}, {PktType::Syn}, {kAck, 1, 0, kPacketHeaderSize - 1}, {PktType::Fin}},
       {}},
  };
  for (const DrainCase& c : cases) {
    SCOPED_TRACE(c.name);
    IncomingAckQueue queue(4, 16);
    EnqueueAcks(queue, c.queued);
    uint64_t count = 0;
    EXPECT_EQ(DrainInto(queue, &count), c.handed);
    EXPECT_EQ(count, c.handed.size());
    EXPECT_TRUE(DrainInto(queue, &count).empty());
    EXPECT_EQ(count, 0u);
  }
}

TEST(Utp3IncomingAckQueueTest, TheDumpTellsTheLargestDrainSinceTheLastDump) {
  IncomingAckQueue queue(4, 16);
  auto dump = [&queue] {
    std::ostringstream out;
    queue.DumpIncomingAcks(out);
    return out.str();
  };
  uint64_t count = 0;
  EnqueueAcks(queue, {{PktType::Reset}, {PktType::Reset}, {PktType::Reset}});
  DrainInto(queue, &count);
  EnqueueAcks(queue, {{PktType::Ack, 1}});
  DrainInto(queue, &count);
  EXPECT_EQ(dump(), "maxCnt=3");
  EXPECT_EQ(dump(), "maxCnt=0");
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
