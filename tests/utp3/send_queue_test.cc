#include "utp3/send_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace

}  // namespace Utp3

}  // namespace zuza
