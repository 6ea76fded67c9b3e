#include "utp3/send_ack_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "base/bytevector.h"
#include "utp3/ack_packet.h"
#include "utp3/ack_test_support.h"
#include "utp3/config.h"
#include "utp3/incoming_packet_bitmap.h"
#include "utp3/packet_format.h"
#include "utp3/ring_test_packet.h"
#include "utp3/send_batch_ring.h"
#include "utp3/send_pass.h"
#include "utp3/send_test_support.h"

namespace zuza {

namespace Utp3 {

namespace {

SocketConfig AckConfig(uint64_t capacity, uint64_t packet_size) {
  SocketConfig config;
  config.initial_send_buf_pkts = capacity;
  config.max_payload_size = packet_size;
  config.dispatch_queue_run = 3;
  config.max_send_threads = 1;
  return config;
}

// One generation pass per call: acknowledgement i gets A = first_a + i and
// round rounds[i].
void PushRounds(SendAckQueue& queue, const std::vector<uint64_t>& rounds, SequenceNumber first_a = 0) {
  SendAckQueue::Writer writer(queue);
  for (size_t i = 0; i < rounds.size(); ++i)
    writer.Push(PktType::Ack, {}, {}, first_a + static_cast<SequenceNumber>(i), 0, rounds[i], kTestConnectionId);
}

SequenceNumber AckA(std::span<const uint8_t> datagram) {
  return PacketHeader(datagram.first<kPacketHeaderSize>()).a();
}

// The A fields of what TakeNewest hands over, accepting at most limit.
std::vector<SequenceNumber> TakeA(SendAckQueue& queue, uint64_t limit = UINT64_MAX) {
  std::vector<SequenceNumber> taken;
  queue.TakeNewest([&](QueuedAck& ack) {
    if (taken.size() == limit) return false;
    taken.push_back(AckA(ack.datagram));
    return true;
  });
  return taken;
}

std::string Dump(SendAckQueue& queue) {
  std::ostringstream out;
  queue.Dump(out);
  return out.str();
}

TEST(Utp3SendAckQueueTest, TheAckThatFindsTheRingFullIsLostAndAnEmptiedRingTakesAsManyAgain) {
  SendAckQueue queue(AckConfig(100, 1472));
  PushRounds(queue, std::vector<uint64_t>(100, 1));
  EXPECT_EQ(Dump(queue), "lost=1");
  EXPECT_EQ(Dump(queue), "lost=0");
  EXPECT_EQ(TakeA(queue).size(), 99u);
  EXPECT_EQ(SendAckQueueProbe::LiveUses(queue), 0u);

  PushRounds(queue, std::vector<uint64_t>(99, 2));
  EXPECT_EQ(Dump(queue), "lost=0");
  EXPECT_EQ(TakeA(queue).size(), 99u);
}

struct NewestCase {
  std::string name;
  std::vector<uint64_t> rounds;
  uint64_t limit;
  std::vector<SequenceNumber> taken;
  std::vector<SequenceNumber> taken_next;
};

TEST(Utp3SendAckQueueTest, TakingKeepsOnlyTheNewestGenerationAndReleasesTheRestUnsent) {
  const std::vector<NewestCase> cases = {
      {"rounds 7, 7, 8, 8, 8", {7, 7, 8, 8, 8}, UINT64_MAX, {2, 3, 4}, {}},
      {"one round is handed over whole", {5, 5, 5}, UINT64_MAX, {0, 1, 2}, {}},
      {"a run starts wherever the round changes", {1, 2, 1}, UINT64_MAX, {2}, {}},
      {"what the taker leaves waits for the next take", {3, 3, 3}, 2, {0, 1}, {2}},
      {"nothing queued", {}, UINT64_MAX, {}, {}},
  };
  for (const NewestCase& c : cases) {
    SCOPED_TRACE(c.name);
    SendAckQueue queue(AckConfig(10, 100));
    PushRounds(queue, c.rounds);
    EXPECT_EQ(TakeA(queue, c.limit), c.taken);
    EXPECT_EQ(SendAckQueueProbe::LiveUses(queue), c.taken_next.size());
    EXPECT_EQ(TakeA(queue), c.taken_next);
  }
}

TEST(Utp3SendAckQueueTest, ADatagramLongerThanThePacketSizeIsLostWithoutTouchingTheOthers) {
  SendAckQueue queue(AckConfig(10, 64));
  const std::vector<uint8_t> report(48, 0xAA);
  const std::vector<uint8_t> fits(64 - kPacketHeaderSize, 0x55);
  const std::vector<uint8_t> longer(64 - kPacketHeaderSize + 1, 0x66);
  {
    SendAckQueue::Writer writer(queue);
    writer.Push(PktType::SackRunsLast, {}, fits, 1, 9, 1, kTestConnectionId);
    writer.Push(PktType::SackRunsLast, {}, longer, 2, 9, 1, kTestConnectionId);
    writer.Push(PktType::Ack, longer, {}, 3, 0, 1, kTestConnectionId);
    writer.Push(PktType::Ack, report, {}, 4, 0, 1, kTestConnectionId);
  }
  // From the next pass on, datagrams of at most 32 bytes.
  queue.SetPacketSize(32);
  {
    SendAckQueue::Writer writer(queue);
    writer.Push(PktType::SackRuns, {}, std::span(fits).first(16), 5, 9, 1, kTestConnectionId);
    writer.Push(PktType::SackRuns, {}, std::span(fits).first(17), 6, 9, 1, kTestConnectionId);
  }
  EXPECT_EQ(Dump(queue), "lost=3");

  std::vector<std::vector<uint8_t>> expected;
  for (const auto& [type, body1, body2, a, b] :
       std::vector<std::tuple<PktType, UserData, UserData, SequenceNumber, SequenceNumber>>{
           {PktType::SackRunsLast, {}, fits, 1, 9},
           {PktType::Ack, report, {}, 4, 0},
           {PktType::SackRuns, {}, std::span(fits).first(16), 5, 9}}) {
    std::vector<uint8_t> bytes(AckPacketSize(body1.size(), body2.size()));
    ASSERT_TRUE(BuildAckPacket(bytes, type, kTestConnectionId, body1, body2, a, b));
    expected.push_back(bytes);
  }
  std::vector<std::vector<uint8_t>> queued;
  queue.TakeNewest([&](QueuedAck& ack) {
    queued.emplace_back(ack.datagram.begin(), ack.datagram.end());
    return true;
  });
  EXPECT_EQ(queued, expected);
}

TEST(Utp3SendAckQueueTest, ClearReleasesEveryQueuedAck) {
  SendAckQueue queue(AckConfig(10, 100));
  PushRounds(queue, {1, 1, 2});
  queue.Clear();
  EXPECT_EQ(SendAckQueueProbe::LiveUses(queue), 0u);
  EXPECT_TRUE(TakeA(queue).empty());
}

// The acknowledgements ring 0 sends, by A, and the uses they hold until
// the writer after the send gives them back.
class Utp3AckRingZeroTest : public ::testing::Test {
 protected:
  std::vector<SequenceNumber> SendAll() {
    handler_.calls.clear();
    SendPass(handler_, 0, sockets_);
    std::vector<SequenceNumber> sent;
    for (const RecordingCtxHandler::Call& call : handler_.calls) {
      for (const std::vector<uint8_t>& bytes : call.sent) {
        // The test's own data datagrams are shorter than a header.
        if (bytes.size() >= kPacketHeaderSize) sent.push_back(AckA(bytes));
      }
    }
    return sent;
  }

  SendAckQueue queue_{AckConfig(10, 100)};
  TestSendSocket socket_{1, AckConfig(10, 100), SmallRingContext(), &queue_};
  SendBatchRing& ring_ = *socket_.BatchRing(0);
  std::vector<SendSocketView*> sockets_{&socket_};
  RecordingCtxHandler handler_;
};

TEST_F(Utp3AckRingZeroTest, TheNewestRoundGoesIntoRingZeroAndTheOlderOnesAreReleasedUnsent) {
  PushRounds(queue_, {7, 7, 8, 8, 8});
  SendBatchCounters counters = OpenWriter(ring_, 100).counters();
  EXPECT_EQ(counters.packets, 3u);
  EXPECT_EQ(counters.data_packets, 0u);
  EXPECT_EQ(counters.bytes, 3 * kPacketHeaderSize);
  EXPECT_EQ(SendAckQueueProbe::LiveUses(queue_), 3u);
  EXPECT_EQ(SendAll(), (std::vector<SequenceNumber>{2, 3, 4}));
  OpenWriter(ring_, 100);
  EXPECT_EQ(SendAckQueueProbe::LiveUses(queue_), 0u);
}

TEST_F(Utp3AckRingZeroTest, AcksWaitUntilTheRingIsEmptyAndCountAgainstTheBudget) {
  TestDatagrams datagrams("ring zero");
  ASSERT_EQ(datagrams.Queue(ring_, {0}, 100), 1u);
  PushRounds(queue_, {1, 1, 1});
  // Ring 0 still holds an entry: the acknowledgements stay queued.
  EXPECT_EQ(OpenWriter(ring_, 100).counters().packets, 0u);
  SendAll();

  // A budget of two takes two of them; the third waits.
  SendBatchCounters counters = OpenWriter(ring_, 2).counters();
  EXPECT_EQ(counters.packets, 2u);
  EXPECT_TRUE(counters.ring_full);
  EXPECT_EQ(SendAll(), (std::vector<SequenceNumber>{0, 1}));

  // A newer round supersedes it.
  PushRounds(queue_, {2, 2}, 10);
  OpenWriter(ring_, 100);
  EXPECT_EQ(SendAll(), (std::vector<SequenceNumber>{10, 11}));
  OpenWriter(ring_, 100);
  EXPECT_EQ(SendAckQueueProbe::LiveUses(queue_), 0u);
}

TEST(Utp3SendAckQueueTest, ASackOfFullSizePiecesGoesOutOfRingZeroAsTheBitmapMadeIt) {
  // Missing: every 8th number, 1,600 of them: three pieces of up to the
  // packet size.
  const SocketConfig config;
  IncomingPacketBitmap bitmap(config);
  SendAckQueue queue(config);
  TestSendSocket socket(1, config, ContextConfig(), &queue);
  const SequenceNumber base = 1000;
  const SequenceNumber high = base + 12800;
  std::vector<SequenceNumber> missing;
  {
    BitmapMarker marker(bitmap, 1000);
    ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Syn, base)));
    for (SequenceNumber n = high; n != base; --n) {
      if ((high - n) % 8 == 3)
        missing.push_back(n);
      else
        ASSERT_TRUE(marker.Mark(MakeHeader(PktType::Data, n)));
    }
  }
  {
    SendAckQueue::Writer writer(queue);
    ASSERT_TRUE(bitmap.MakeAcks(2000, 1000,
                                [&](PktType type, UserData body1, UserData body2, SequenceNumber a, SequenceNumber b,
                                    uint64_t rounds) { writer.Push(type, body1, body2, a, b, rounds, kTestConnectionId); }));
  }
  EXPECT_EQ(Dump(queue), "lost=0");

  OpenWriter(*socket.BatchRing(0), 100);
  RecordingCtxHandler handler;
  std::vector<SendSocketView*> sockets{&socket};
  SendPass(handler, 0, sockets);
  ASSERT_EQ(handler.calls.size(), 1u);
  std::vector<EmittedAck> sent;
  for (const std::vector<uint8_t>& bytes : handler.calls[0].sent) {
    EXPECT_LE(bytes.size(), config.max_payload_size);
    sent.push_back({ByteVector(bytes.data(), bytes.size()), 0});
  }
  EXPECT_EQ(sent.size(), 3u);
  const std::optional<DecodedAcks> decoded = DecodeAcks(sent, base, 1408);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->highest, high);
  EXPECT_EQ(decoded->missing, missing);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
