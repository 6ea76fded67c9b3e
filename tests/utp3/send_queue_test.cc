#include "utp3/send_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "arena/arena_block.h"
#include "base/bytevector.h"
#include "utp3/config.h"
#include "utp3/packet_format.h"
#include "utp3/send_queue_test_support.h"

namespace zuza {

namespace Utp3 {

namespace {

// The packet size 1016 leaves payloads of 1000 bytes.
constexpr uint64_t kPacketSize = 1016;
constexpr uint64_t kP = 1000;

struct WrittenPacket {
  SequenceNumber sequence;
  ByteVector payload;
};

// Every packet in the ring, read back from its datagram; each header must
// be a Data header of the test's connection whose number is the record's.
std::vector<WrittenPacket> ReadPackets(SendQueue& queue) {
  std::vector<WrittenPacket> packets;
  OutgoingRing::Reader reader(queue.ring());
  for (uint64_t i = 0; i < reader.size(); ++i) {
    const OutgoingPacket& record = reader[i].record;
    const uint8_t* bytes = record.buffer.data();
    const PacketHeader header(std::span<const uint8_t, kPacketHeaderSize>(bytes, kPacketHeaderSize));
    EXPECT_EQ(bytes[0], 0xBF);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(header.connection_id(), kQueueConnectionId);
    EXPECT_EQ(header.sequence_number(), record.sequence);
    EXPECT_EQ(header.sample_number(), 0u);
    EXPECT_EQ(record.flags, OutgoingPacket::KindFlags(PktType::Data));
    EXPECT_EQ(record.transmit_count, 0);
    EXPECT_EQ(record.send_time_us, OutgoingPacket::kNeverSent);
    packets.push_back({record.sequence, ByteVector(bytes + kPacketHeaderSize, header.length())});
  }
  return packets;
}

enum class Op { kWrite, kTick };

struct Step {
  Op op;
  int64_t now_us;
  // Bytes offered (kWrite), and what the step must return: bytes accepted,
  // or 1 for a tick that reported success.
  uint64_t bytes;
  uint64_t result;
};

struct NagleCase {
  const char* name;
  uint64_t nagle_delay_us;
  // The ring's largest capacity; it holds one packet less.
  uint64_t ring_slots;
  SequenceNumber initial_seq;
  std::vector<Step> steps;
  std::vector<uint64_t> payloads;
  uint64_t nagle_bytes;
};

TEST(Utp3SendQueueTest, WritesBecomeFullPacketsAndTheNagleBufferHoldsTheRestUntilItsDelay) {
  const NagleCase cases[] = {
      {"no delay: one byte goes at once", 0, 100, 7, {{Op::kWrite, 0, 1, 1}}, {1}, 0},
      {"no delay: a packet and a piece", 0, 100, 7, {{Op::kWrite, 0, kP + 30, kP + 30}}, {kP, 30}, 0},
      {"two small writes wait for the delay, then go as one packet",
       100000,
       100,
       7,
       {{Op::kWrite, 0, 100, 100},
        {Op::kWrite, 10, 100, 100},
        {Op::kTick, 100000, 0, 1},
        {Op::kTick, 100001, 0, 1}},
       {200},
       0},
      {"a write of one payload", 100000, 100, 7, {{Op::kWrite, 0, kP, kP}}, {kP}, 0},
      {"a payload and a byte: the byte waits", 100000, 100, 7, {{Op::kWrite, 0, kP + 1, kP + 1}}, {kP}, 1},
      {"the buffer is topped up to a full packet first",
       100000,
       100,
       7,
       {{Op::kWrite, 0, 600, 600}, {Op::kWrite, 5, kP + 500, kP + 500}},
       {kP, kP},
       100},
      {"a full ring at its maximum accepts no packet but fills the buffer",
       100000,
       4,
       7,
       {{Op::kWrite, 0, 3 * kP, 3 * kP}, {Op::kWrite, 1, 2 * kP, 0}, {Op::kWrite, 2, 10, 10}},
       {kP, kP, kP},
       10},
      {"a tick cannot release into a full ring",
       100000,
       4,
       7,
       {{Op::kWrite, 0, 3 * kP + 10, 3 * kP + 10}, {Op::kTick, 200000, 0, 0}},
       {kP, kP, kP},
       10},
      {"numbers run on across the wrap",
       0,
       100,
       0xFFFFFFFEu,
       {{Op::kWrite, 0, 3 * kP + 1, 3 * kP + 1}},
       {kP, kP, kP, 1},
       0},
  };
  for (const NagleCase& c : cases) {
    SCOPED_TRACE(c.name);
    SocketConfig config;
    config.max_payload_size = kPacketSize;
    config.nagle_delay_max = c.nagle_delay_us;
    config.initial_send_buf_pkts = std::min<uint64_t>(c.ring_slots, 100);
    config.max_send_buf_pkts = c.ring_slots;
    config.initial_seq = c.initial_seq;
    QueueUnderTest q(config);
    ASSERT_EQ(q.queue.payload_capacity(), kP);
    // One stream of bytes, each write offering its next part.
    ByteVector stream;
    uint64_t offered = 0;
    for (const Step& step : c.steps) {
      if (step.op == Op::kTick) {
        EXPECT_EQ(q.queue.ReleaseNagle(step.now_us, kQueueConnectionId, false), step.result == 1);
        continue;
      }
      ByteVector bytes(step.bytes);
      for (uint64_t i = 0; i < step.bytes; ++i) bytes[i] = static_cast<uint8_t>((offered + i) % 251);
      const uint64_t accepted = q.queue.Write(bytes, kQueueConnectionId, step.now_us);
      EXPECT_EQ(accepted, step.result);
      stream.insert(stream.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(accepted));
      offered += accepted;
    }
    const std::vector<WrittenPacket> packets = ReadPackets(q.queue);
    ASSERT_EQ(packets.size(), c.payloads.size());
    ByteVector sent;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].sequence, static_cast<SequenceNumber>(c.initial_seq + i));
      EXPECT_EQ(packets[i].payload.size(), c.payloads[i]) << i;
      sent.insert(sent.end(), packets[i].payload.begin(), packets[i].payload.end());
    }
    EXPECT_EQ(q.queue.next_sequence(), static_cast<SequenceNumber>(c.initial_seq + packets.size()));
    EXPECT_EQ(q.queue.nagle_size(), c.nagle_bytes);
    // What was accepted is the packets' payloads in order, then the buffer.
    ASSERT_EQ(sent.size() + q.queue.nagle_size(), stream.size());
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), stream.begin()));
  }
}

TEST(Utp3SendQueueTest, AForcedReleaseSendsTheBufferAtOnceAndASmallerPacketSizeSplitsIt) {
  SocketConfig config;
  config.max_payload_size = kPacketSize;
  QueueUnderTest q(config);
  EXPECT_EQ(q.queue.Write(ByteVector(80, 1), kQueueConnectionId, 0), 80u);
  // Not due, nothing buffered to do: both succeed without a packet.
  EXPECT_TRUE(q.queue.ReleaseNagle(1, kQueueConnectionId, false));
  EXPECT_EQ(ReadPackets(q.queue).size(), 0u);
  // The handshake settled on a smaller packet: the buffer goes out in
  // packets that fit it.
  q.queue.SetPacketSize(16 + 50);
  EXPECT_TRUE(q.queue.ReleaseNagle(2, kQueueConnectionId, true));
  EXPECT_TRUE(q.queue.ReleaseNagle(3, kQueueConnectionId, true));
  const std::vector<WrittenPacket> packets = ReadPackets(q.queue);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].payload.size(), 50u);
  EXPECT_EQ(packets[1].payload.size(), 30u);
  // A packet size with no room for a payload accepts nothing.
  q.queue.SetPacketSize(16);
  EXPECT_EQ(q.queue.Write(ByteVector(10, 1), kQueueConnectionId, 4), 0u);
}

TEST(Utp3SendQueueTest, TheRingGrowsAcrossBlocksAndEveryPacketKeepsItsOwnBytes) {
  SocketConfig config;
  config.max_payload_size = kPacketSize;
  config.initial_send_buf_pkts = 4;
  config.nagle_delay_max = 0;
  QueueUnderTest q(config);
  // 40 packets need a grown ring and several span blocks (4 packets each
  // for the first two).
  ByteVector bytes(40 * kP);
  for (uint64_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / kP);
  EXPECT_EQ(q.queue.Write(bytes, kQueueConnectionId, 0), bytes.size());
  const std::vector<WrittenPacket> packets = ReadPackets(q.queue);
  ASSERT_EQ(packets.size(), 40u);
  for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].payload, ByteVector(kP, static_cast<uint8_t>(i)));
  q.queue.ReleaseAll(0);
  EXPECT_EQ(q.States(), "");
}

TEST(Utp3SendQueueTest, SpanBlocksGrowTenfoldEverySecondBlockUpToTheLargestRing) {
  SocketConfig config;
  config.max_payload_size = kPacketSize;
  config.initial_send_buf_pkts = 4;
  config.max_send_buf_pkts = 200;
  QueueUnderTest q(config);
  // 4 + 4 + 40 + 40 packets fill the first four blocks; the fifth would
  // hold 400 but is cut to the 200 packets of the largest ring.
  ASSERT_EQ(q.Queue(89), 89u);
  std::vector<uint64_t> sizes;
  for (const ArenaBlock* block : q.queue.spans().blocks().blocks()) sizes.push_back(block->size);
  EXPECT_EQ(sizes, (std::vector<uint64_t>{4 * kPacketSize, 4 * kPacketSize, 40 * kPacketSize, 40 * kPacketSize,
                                          200 * kPacketSize}));
  // Released, the blocks are reused before any new one is made.
  q.queue.ReleaseAll(0);
  ASSERT_EQ(q.Queue(89), 89u);
  EXPECT_EQ(q.queue.spans().blocks().blocks().size(), 5u);
}

// A queue of packets sent at scripted times, for the dispatch plan.
SocketConfig PlanConfig() {
  SocketConfig config;
  config.max_payload_size = kPacketSize;
  config.initial_seq = 500;
  return config;
}

TEST(Utp3SendQueueTest, ALostPacketIsDueAgainOnceOlderThanTheFloorAndATenthMoreThanTheAverageRoundTrip) {
  QueueUnderTest q(PlanConfig());
  ASSERT_EQ(q.queue.rtt_floor_us(), 7000);
  ASSERT_EQ(q.Queue(3), 3u);
  // Packet 500 goes in a batch at 0 (due at 100,000), 501 in one at
  // 50,000 (due at 150,000); 502 stays new.
  q.HandOut(0, 1);
  q.HandOut(50000, 1);
  EXPECT_EQ(q.States(), "FF-");
  // The peer has 501 and misses 500.
  const uint8_t missing_500[] = {1, 0x02};
  q.Ack(121000, AckDatagram(PktType::SackRuns, 500, 501, missing_500));
  EXPECT_EQ(q.States(), "LA-");
  EXPECT_EQ(q.queue.in_flight(), 0u);

  // trunc(1.2 x 100,001) + 7,000 = 127,001.
  q.rtt.Set(100001, 100001);
  struct Case {
    int64_t now_us;
    bool candidate;
  };
  for (const Case c : {Case{127001, false}, Case{127002, true}}) {
    DispatchPlan plan = q.queue.PrepareDispatch(c.now_us);
    ASSERT_TRUE(plan.pending.has_value());
    EXPECT_EQ(plan.pending->first, 501u);
    EXPECT_EQ(plan.pending->last, 501u);
    OutgoingRing::Reader reader(q.queue.ring());
    // The new pass starts after the pending region.
    EXPECT_EQ(plan.NewPassStart(reader), 2u) << c.now_us;
    // Budgets with room, whatever the estimator allowed so far.
    plan.budget.by_window = 10;
    plan.budget.by_pacing = 10;
    const OutgoingPacket* packet = plan.NextCandidate(reader);
    EXPECT_EQ(packet != nullptr, c.candidate) << c.now_us;
    if (packet == nullptr) continue;
    EXPECT_EQ(packet->sequence, 500u);
    // Sent once: it uses a unit of the window and counts as such.
    EXPECT_EQ(plan.budget.by_window, 9u);
    EXPECT_EQ(plan.budget.by_pacing, 9u);
    EXPECT_EQ(plan.resent_once, 1u);
    EXPECT_EQ(plan.NextCandidate(reader), nullptr);
  }
}

TEST(Utp3SendQueueTest, CandidatesTakeTheirBudgetByKindAndByTransmissionsUntilABudgetRunsOut) {
  QueueUnderTest q(PlanConfig());
  // The socket's builders write control packets too; the queue stores what
  // they return as it is.
  struct Queued {
    PktType type;
    uint8_t transmissions;
  };
  const Queued queued[] = {{PktType::Data, 1}, {PktType::Fin, 2}, {PktType::Syn, 1}, {PktType::Data, 3}};
  for (const Queued& packet : queued) {
    ASSERT_EQ(q.queue.WritePacket([&](SequenceNumber& next, Arena::Ptr span) {
      PacketHeader header;
      header.set_type(packet.type);
      header.set_sequence_number(next);
      std::copy(header.bytes().begin(), header.bytes().end(), span.data());
      OutgoingPacket record;
      record.buffer = std::move(span);
      record.sequence = next++;
      record.flags = OutgoingPacket::KindFlags(packet.type);
      return record;
    }),
              1u);
  }
  ASSERT_EQ(q.Queue(1), 1u);
  q.HandOut(0, 4);
  // A later batch (due at 150,000) keeps the first four candidates.
  q.HandOut(50000, 1);
  {
    OutgoingRing::Reader reader(q.queue.ring());
    for (uint64_t i = 0; i < 4; ++i) {
      reader[i].record.flags = static_cast<uint8_t>((reader[i].record.flags & ~OutgoingPacket::kStateBits) |
                                                    OutgoingPacket::kLost);
      reader[i].record.transmit_count = queued[i].transmissions;
    }
  }
  struct Expected {
    SequenceNumber sequence;
    uint64_t by_window;
    uint64_t by_pacing;
    uint64_t resent_once;
    uint64_t resent_other;
  };
  struct Case {
    const char* name;
    uint64_t by_window;
    uint64_t by_pacing;
    std::vector<Expected> taken;
  };
  const Case cases[] = {
      {"room for all",
       10,
       10,
       {{500, 9, 9, 1, 0}, {501, 9, 8, 1, 1}, {502, 9, 8, 2, 1}, {503, 9, 7, 2, 2}}},
      {"the pacing budget runs out after the first", 10, 1, {{500, 9, 0, 1, 0}}},
      {"the window runs out after the first", 1, 10, {{500, 0, 9, 1, 0}}},
      {"no budget, no candidate", 0, 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DispatchPlan plan = q.queue.PrepareDispatch(140000);
    ASSERT_TRUE(plan.pending.has_value());
    plan.budget.by_window = c.by_window;
    plan.budget.by_pacing = c.by_pacing;
    OutgoingRing::Reader reader(q.queue.ring());
    for (const Expected& expected : c.taken) {
      const OutgoingPacket* packet = plan.NextCandidate(reader);
      ASSERT_NE(packet, nullptr);
      EXPECT_EQ(packet->sequence, expected.sequence);
      EXPECT_EQ(plan.budget.by_window, expected.by_window) << expected.sequence;
      EXPECT_EQ(plan.budget.by_pacing, expected.by_pacing) << expected.sequence;
      EXPECT_EQ(plan.resent_once, expected.resent_once) << expected.sequence;
      EXPECT_EQ(plan.resent_other, expected.resent_other) << expected.sequence;
    }
    EXPECT_EQ(plan.NextCandidate(reader), nullptr);
  }
}

TEST(Utp3SendQueueTest, PastTheNewestBatchsDeadlineNothingIsACandidateAndTheNewPassStartsAtTheHead) {
  QueueUnderTest q(PlanConfig());
  ASSERT_EQ(q.Queue(3), 3u);
  q.HandOut(0, 1);
  q.HandOut(50000, 2);
  const uint8_t missing_500[] = {1, 0x04};
  q.Ack(60000, AckDatagram(PktType::SackRuns, 500, 502, missing_500));
  ASSERT_EQ(q.States(), "LAA");
  // The newest batch was due at 150,000.
  for (const int64_t now : {int64_t{150000}, int64_t{400000}}) {
    DispatchPlan plan = q.queue.PrepareDispatch(now);
    EXPECT_FALSE(plan.pending.has_value());
    OutgoingRing::Reader reader(q.queue.ring());
    EXPECT_EQ(plan.NextCandidate(reader), nullptr);
    EXPECT_EQ(plan.NewPassStart(reader), 0u);
  }
  // Handed out again, the packet is in flight in a batch still due: not a
  // candidate, however lost it was.
  {
    DispatchPlan plan = q.queue.PrepareDispatch(400000);
    OutgoingRing::Reader reader(q.queue.ring());
    plan.TakeNew(reader[0].record);
    EXPECT_EQ(reader[0].record.transmit_count, 2);
    q.queue.FinishDispatch(plan);
  }
  EXPECT_EQ(q.States(), "FAA");
  EXPECT_EQ(q.queue.in_flight(), 1u);
  {
    DispatchPlan plan = q.queue.PrepareDispatch(400001);
    EXPECT_TRUE(plan.pending.has_value());
    OutgoingRing::Reader reader(q.queue.ring());
    EXPECT_EQ(plan.NextCandidate(reader), nullptr);
  }
}

TEST(Utp3SendQueueTest, ATimeoutSendsEveryUnacknowledgedPacketAsIfForTheFirstTime) {
  QueueUnderTest q(PlanConfig());
  ASSERT_EQ(q.Queue(4), 4u);
  q.HandOut(0, 3);
  const uint8_t missing_501[] = {1, 0x02};
  q.Ack(10000, AckDatagram(PktType::SackRuns, 500, 502, missing_501));
  ASSERT_EQ(q.States(), "ALA-");
  // The socket compresses after each batch of acknowledgements.
  q.queue.Compress();
  ASSERT_EQ(q.States(), "L-");
  const uint32_t sample_before = q.queue.PrepareDispatch(20000).budget.sample_id;

  q.queue.SetTimedOut();
  const DispatchPlan plan = q.queue.PrepareDispatch(30000);
  EXPECT_EQ(q.States(), "--");
  EXPECT_EQ(q.queue.in_flight(), 0u);
  // Slow start began again with a new sample.
  EXPECT_EQ(plan.budget.sample_id, sample_before + 1);
  {
    OutgoingRing::Reader reader(q.queue.ring());
    for (uint64_t i = 0; i < reader.size(); ++i) EXPECT_EQ(reader[i].record.transmit_count, 0) << i;
  }
  // Past the batch's deadline both go out again, as first transmissions:
  // their acknowledgement is a round-trip sample.
  q.HandOut(150000, 2);
  EXPECT_EQ(q.States(), "FF");
  q.Ack(200000, AckDatagram(PktType::Ack, 0, 503));
  EXPECT_EQ(q.States(), "");
  EXPECT_EQ(q.Samples(), 2u);
  EXPECT_EQ(q.queue.rtt_series().buckets()[0].minimum, 10000);
  EXPECT_EQ(q.queue.rtt_series().buckets()[0].maximum, 50000);
  // The flag was consumed.
  ASSERT_EQ(q.Queue(1), 1u);
  q.HandOut(250000, 1);
  q.queue.PrepareDispatch(260000);
  EXPECT_EQ(q.States(), "F");
}

TEST(Utp3SendQueueTest, TheDumpPrintsTheCountersAndClearsThem) {
  SocketConfig config = PlanConfig();
  // A window capacity above two packets is cut to two.
  config.initial_send_buf_pkts = 4;
  config.max_send_buf_pkts = 2;
  QueueUnderTest q(config);
  ASSERT_EQ(q.Queue(1), 1u);
  q.HandOut(0, 1);
  q.Ack(30000, AckDatagram(PktType::Ack, 0, 500));
  ASSERT_EQ(q.Queue(1), 1u);
  EXPECT_EQ(q.queue.window_capacity(), 2u);
  const std::string first = q.Dump();
  EXPECT_EQ(first.substr(0, first.find(" ctrl={")),
            " new=1 tr1=0 other=0 ack=1 infl=0 lomem=yes cnt=1 cap=3 rtt={max=30 avg=30}");
  EXPECT_EQ(first.back(), '}');
  const std::string second = q.Dump();
  EXPECT_EQ(second.substr(0, second.find(" ctrl={")),
            " new=0 tr1=0 other=0 ack=0 infl=0 lomem=no cnt=1 cap=3 rtt={max=30 avg=30}");
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
