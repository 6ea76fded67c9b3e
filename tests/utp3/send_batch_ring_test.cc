#include "utp3/send_batch_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "arena/arena.h"
#include "arena/span_alloc.h"
#include "utp3/config.h"
#include "utp3/packet_format.h"
#include "utp3/send_pass.h"
#include "utp3/send_test_support.h"

namespace zuza {

namespace Utp3 {

namespace {

// Rings of 8 entries (7 queued at most) with chunks of 3.
SocketConfig RingConfig() {
  SocketConfig config;
  config.dispatch_queue_run = 3;
  config.max_send_threads = 1;
  return config;
}

TEST(Utp3SendBatchRingTest, ARingWhoseEntriesWrapGoesOutInTwoSendsAndGivesBackEveryUse) {
  TestDatagrams datagrams("wrap");
  TestSendSocket socket(7000, RingConfig(), SmallRingContext());
  SendBatchRing& ring = *socket.BatchRing(0);
  std::vector<SendSocketView*> sockets{&socket};
  RecordingCtxHandler handler;

  ASSERT_EQ(datagrams.Queue(ring, {0, 1, 2, 3, 4}, 100), 5u);
  EXPECT_EQ(SendPass(handler, 0, sockets).sent, 5u);
  // Positions 5 to 9: slots 5, 6, 7, then 0 and 1.
  ASSERT_EQ(datagrams.Queue(ring, {5, 6, 7, 8, 9}, 100), 5u);
  const SendPassResult first = SendPass(handler, 0, sockets);
  const SendPassResult second = SendPass(handler, 0, sockets);
  EXPECT_EQ(first.offered, 3u);
  EXPECT_EQ(second.offered, 2u);
  ASSERT_EQ(handler.calls.size(), 3u);
  EXPECT_EQ(SentNumbers(handler.calls[1]), (std::vector<uint64_t>{5, 6, 7}));
  EXPECT_EQ(SentNumbers(handler.calls[2]), (std::vector<uint64_t>{8, 9}));
  EXPECT_EQ(handler.calls[2].port, 7000);
  EXPECT_EQ(SendPass(handler, 0, sockets).offered, 0u);

  // Sent entries keep their uses until the producer gives them back (the
  // second writer gave back the first five).
  EXPECT_EQ(datagrams.RingUses(), 5u);
  ring.ReleaseSent();
  EXPECT_EQ(datagrams.RingUses(), 0u);
}

struct SendPassCase {
  std::string name;
  std::vector<uint64_t> accept;
  std::vector<uint16_t> first_ports;
  uint64_t sent;
  std::vector<uint16_t> order_after;
  std::vector<uint16_t> second_ports;
};

TEST(Utp3SendBatchRingTest, AShortSendEndsThePassAndTheNextPassStartsWhereItStopped) {
  // Three sockets with two datagrams each; socket p's are p0 and p1 in
  // decimal (10, 11 for socket 1).
  const std::vector<SendPassCase> cases = {
      {"every send takes all", {}, {1, 2, 3}, 6, {1, 2, 3}, {}},
      {"a partial send: the socket after it goes first", {2, 1}, {1, 2}, 3, {3, 1, 2}, {3, 2}},
      {"a send of nothing: that socket goes first", {2, 0}, {1, 2}, 2, {2, 3, 1}, {2, 3}},
      {"a partial send at the last socket keeps the order", {2, 2, 1}, {1, 2, 3}, 5, {1, 2, 3}, {3}},
      {"the first send takes nothing", {0}, {1}, 0, {1, 2, 3}, {1, 2, 3}},
  };
  for (const SendPassCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatagrams datagrams("pass");
    std::vector<std::unique_ptr<TestSendSocket>> owned;
    std::vector<SendSocketView*> sockets;
    for (uint16_t port = 1; port <= 3; ++port) {
      owned.push_back(std::make_unique<TestSendSocket>(port, RingConfig(), SmallRingContext()));
      sockets.push_back(owned.back().get());
      ASSERT_EQ(datagrams.Queue(*owned.back()->BatchRing(0), {port * 10u, port * 10u + 1}, 100), 2u);
    }
    RecordingCtxHandler handler;
    handler.accept.assign(c.accept.begin(), c.accept.end());

    const SendPassResult result = SendPass(handler, 0, sockets);
    EXPECT_EQ(result.sent, c.sent);
    // Entries behind the short send count as offered all the same.
    EXPECT_EQ(result.offered, 6u);
    std::vector<uint16_t> ports;
    for (const RecordingCtxHandler::Call& call : handler.calls) ports.push_back(call.port);
    EXPECT_EQ(ports, c.first_ports);
    std::vector<uint16_t> order;
    for (SendSocketView* socket : sockets) order.push_back(static_cast<TestSendSocket*>(socket)->port());
    EXPECT_EQ(order, c.order_after);

    handler.accept.clear();
    const size_t first_calls = handler.calls.size();
    SendPass(handler, 0, sockets);
    ports.clear();
    for (size_t i = first_calls; i < handler.calls.size(); ++i) ports.push_back(handler.calls[i].port);
    EXPECT_EQ(ports, c.second_ports);

    // Each datagram went out once, in its socket's order.
    std::vector<std::vector<uint64_t>> per_socket(4);
    for (const RecordingCtxHandler::Call& call : handler.calls) {
      for (uint64_t number : SentNumbers(call)) per_socket[call.port].push_back(number);
    }
    for (uint16_t port = 1; port <= 3; ++port)
      EXPECT_EQ(per_socket[port], (std::vector<uint64_t>{port * 10u, port * 10u + 1})) << port;
  }
}

TEST(Utp3SendBatchRingTest, ASocketWithoutARingForTheThreadIsPassedOver) {
  TestDatagrams datagrams("no ring");
  TestSendSocket socket(1, RingConfig(), SmallRingContext());
  ASSERT_EQ(datagrams.Queue(*socket.BatchRing(0), {1}, 100), 1u);
  std::vector<SendSocketView*> sockets{&socket};
  UnusedCtxEventHandler handler;
  const SendPassResult result = SendPass(handler, 1, sockets);
  EXPECT_EQ(result.offered, 0u);
  EXPECT_EQ(result.sent, 0u);
}

struct WriterBudgetCase {
  std::string name;
  uint64_t budget;
  uint64_t offered;
  uint64_t taken;
  bool ring_full;
};

TEST(Utp3SendBatchRingTest, AWriterAddsWhatTheBudgetAndTheFreeEntriesAllow) {
  const std::vector<WriterBudgetCase> cases = {
      {"budget 0: no chunk opens", 0, 1, 0, true},
      {"the budget runs out inside a chunk", 4, 10, 4, true},
      {"a budget used up exactly", 5, 5, 5, false},
      {"one entry always stays free", 100, 10, 7, true},
  };
  for (const WriterBudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestDatagrams datagrams("budget");
    TestSendSocket socket(1, RingConfig(), SmallRingContext());
    std::vector<uint64_t> numbers(c.offered);
    SendBatchCounters counters;
    EXPECT_EQ(datagrams.Queue(*socket.BatchRing(0), numbers, c.budget, &counters), c.taken);
    EXPECT_EQ(counters.ring_full, c.ring_full);
    EXPECT_EQ(counters.packets, c.taken);
    EXPECT_EQ(socket.BatchRing(0)->Unsent().size(), c.taken);
  }
}

TEST(Utp3SendBatchRingTest, TheSendThreadSeesOnlyWholeChunksAndAMovedOntoWriterPublishesItsOwn) {
  TestDatagrams datagrams("chunks");
  TestSendSocket socket(1, RingConfig(), SmallRingContext());
  TestSendSocket other(2, RingConfig(), SmallRingContext());
  SendBatchRing& ring = *socket.BatchRing(0);
  std::vector<TestSpan> spans;
  for (uint64_t number = 0; number < 4; ++number) spans.push_back(datagrams.Make(number));
  const TestSpan ack = datagrams.Make(9, PktType::Ack);

  SendBatchWriter writer = OpenWriter(ring, 100);
  std::vector<size_t> visible;
  for (const TestSpan& span : spans) {
    ASSERT_TRUE(writer.Append(span.buffer, span.bytes));
    visible.push_back(ring.Unsent().size());
  }
  EXPECT_EQ(visible, (std::vector<size_t>{0, 0, 3, 3}));
  ASSERT_TRUE(writer.Append(ack.buffer, ack.bytes));
  EXPECT_EQ(writer.counters().packets, 5u);
  EXPECT_EQ(writer.counters().data_packets, 4u);
  EXPECT_EQ(writer.counters().bytes, 5 * DatagramBytes(0).size());
  EXPECT_FALSE(writer.counters().ring_full);

  SendBatchCounters sum = writer.counters();
  SendBatchWriter full = OpenWriter(*other.BatchRing(0), 0);
  EXPECT_FALSE(full.Append(spans[0].buffer, spans[0].bytes));
  sum += full.counters();
  EXPECT_TRUE(sum.ring_full);
  EXPECT_EQ(sum.packets, 5u);

  writer = std::move(full);
  EXPECT_EQ(ring.Unsent().size(), 5u);
  // The writer now belongs to the other ring, which it found full.
  EXPECT_FALSE(writer.Append(spans[0].buffer, spans[0].bytes));
  EXPECT_TRUE(other.BatchRing(0)->Unsent().empty());
}

// The dispatch thread stamps a packet's header again when it sends the
// packet once more; a copy still queued keeps the header it was queued with,
// while its payload is sent from the packet's buffer.
TEST(Utp3SendBatchRingTest, AQueuedEntryKeepsItsHeaderWhenThePacketIsStampedAgain) {
  SpanAlloc spans = SpanAlloc::InitFixed("restamp", 65536);
  PacketHeader data;
  data.set_type(PktType::Data);
  data.set_sample_number(7);
  std::vector<uint8_t> queued(data.bytes().begin(), data.bytes().end());
  queued.resize(kPacketHeaderSize + 24, 0xAB);
  const TestSpan span = CopyToSpan(spans, queued);
  spans.Flush();
  TestSendSocket socket(1, RingConfig(), SmallRingContext());
  SendBatchRing& ring = *socket.BatchRing(0);
  {
    SendBatchWriter writer = OpenWriter(ring, 100);
    ASSERT_TRUE(writer.Append(span.buffer, span.bytes));
  }
  PacketHeader header(std::span<const uint8_t, kPacketHeaderSize>(span.bytes.data(), kPacketHeaderSize));
  header.set_sample_number(header.sample_number() + 1);
  std::memcpy(span.bytes.data(), header.bytes().data(), kPacketHeaderSize);

  const std::span<mmsghdr> unsent = ring.Unsent();
  ASSERT_EQ(unsent.size(), 1u);
  EXPECT_EQ(MessageBytes(unsent[0]), queued);
  ASSERT_EQ(unsent[0].msg_hdr.msg_iovlen, 2u);
  EXPECT_EQ(unsent[0].msg_hdr.msg_iov[1].iov_base, span.bytes.data() + kPacketHeaderSize);
  ring.MarkSent(1);
  ring.ReleaseSent();
}

TEST(Utp3SendBatchRingTest, SentEntriesGiveBackTheirUsesARunAtATime) {
  TestDatagrams first("first");
  TestDatagrams second("second");
  TestSendSocket socket(1, RingConfig(), SmallRingContext());
  SendBatchRing& ring = *socket.BatchRing(0);
  std::vector<SendSocketView*> sockets{&socket};
  RecordingCtxHandler handler;

  // Runs: first x2, second x1, first x1 (the last in a chunk of its own).
  {
    std::vector<TestSpan> spans;
    spans.push_back(first.Make(0));
    spans.push_back(first.Make(1));
    spans.push_back(second.Make(2));
    spans.push_back(first.Make(3));
    SendBatchWriter writer = OpenWriter(ring, 100);
    for (const TestSpan& span : spans) ASSERT_TRUE(writer.Append(span.buffer, span.bytes));
  }
  EXPECT_EQ(first.RingUses(), 3u);
  EXPECT_EQ(second.RingUses(), 1u);

  handler.accept = {3};
  EXPECT_EQ(SendPass(handler, 0, sockets).sent, 3u);
  ring.ReleaseSent();
  EXPECT_EQ(first.RingUses(), 1u);
  EXPECT_EQ(second.RingUses(), 0u);

  // Partly sent: the run of three keeps the use of the one not sent.
  ASSERT_EQ(first.Queue(ring, {4, 5, 6}, 100), 3u);
  handler.accept = {2};
  SendPass(handler, 0, sockets);
  ring.ReleaseSent();
  EXPECT_EQ(first.RingUses(), 2u);

  // Discarding drops the rest as if sent.
  ring.DiscardAll();
  EXPECT_TRUE(ring.Unsent().empty());
  EXPECT_EQ(first.RingUses(), 0u);
  EXPECT_EQ(SentNumbers(handler.calls.back()), (std::vector<uint64_t>{3, 4}));
}

TEST(Utp3SendBatchRingTest, ARingDestroyedWithEntriesQueuedGivesBackTheirUses) {
  TestDatagrams datagrams("destroyed");
  {
    TestSendSocket socket(1, RingConfig(), SmallRingContext());
    ASSERT_EQ(datagrams.Queue(*socket.BatchRing(0), {1, 2, 3, 4}, 100), 4u);
    EXPECT_EQ(datagrams.RingUses(), 4u);
  }
  EXPECT_EQ(datagrams.RingUses(), 0u);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
