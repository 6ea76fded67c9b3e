#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "utp3/context_test_support.h"

namespace zuza {

namespace Utp3 {

namespace {

const SockAddr kPeerA = Ipv4Address(0x0A000001, 1000);
const SockAddr kPeerB = Ipv4Address(0x0A000003, 3000);

uint64_t Statistic(const std::string& text, const std::string& key) {
  const size_t at = text.find(" " + key + "=");
  EXPECT_NE(at, std::string::npos) << key;
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + key.size() + 2));
}

uint64_t QueuedOfType(SendBatchRing& ring, PktType type) {
  uint64_t count = 0;
  for (const mmsghdr& message : ring.Unsent()) {
    if (MessageBytes(message)[0] == static_cast<uint8_t>(type)) ++count;
  }
  return count;
}

TEST(SocketTest, ASocketHasOneBatchRingPerSendThreadUpToTen) {
  TestContext context(kSelf);
  SocketConfig config = SizedConfig(1440);
  config.max_send_threads = 11;
  try {
    Socket socket(config, context.context->config(), kPeerA, 1, *context.context);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "that many threads not supported");
  }
  config.max_send_threads = 10;
  Socket socket(config, context.context->config(), kPeerA, 1, *context.context);
  for (size_t i = 0; i < 10; ++i) {
    ASSERT_NE(socket.BatchRing(i), nullptr);
    EXPECT_EQ(socket.BatchRing(i)->index(), i);
  }
  EXPECT_EQ(socket.BatchRing(10), nullptr);
}

TEST(SocketTest, AWriteBeforeTheConnectionIsUpAcceptsNothingAndCancelsTheWritableRequest) {
  ContextPair pair;
  pair.drop = [](const SentDatagram&) { return true; };
  pair.Connect(SizedConfig(1440), SizedConfig(1440));
  pair.Pump(1);
  Socket& c = pair.ConnectorSocket();
  c.RequestWritable();
  const std::vector<uint8_t> payload(100, 1);
  EXPECT_EQ(c.Write(payload), 0u);
  EXPECT_FALSE(c.writable_requested());
  pair.Pump(3);
  EXPECT_EQ(pair.c_owner->writable, 0u);

  pair.drop = nullptr;
  pair.Pump(10);
  EXPECT_EQ(c.state()->name(), "connected");
  EXPECT_EQ(pair.c_owner->writable, 1u);
}

TEST(SocketTest, SetNameAddsTheConnectionIdAndNamesTheStatistics) {
  TestContext context(kSelf);
  std::shared_ptr<Socket> socket = context.context->CreateSocket(SizedConfig(1440), kPeerA, 513);
  socket->SetName("peer7");
  EXPECT_EQ(socket->name(), "peer7:513");
  std::ostringstream text;
  EXPECT_TRUE(socket->WriteStatistics(text));
  EXPECT_EQ(text.str().rfind("peer7:513: idata={ ", 0), 0u) << text.str();
  EXPECT_NE(text.str().find(" } dq={ maxsz=0 noq=0 nopkt=0 runs=0 } urun={ cwnd=0 spd=0 }"),
            std::string::npos)
      << text.str();
}

TEST(SocketTest, AListenerHasNoStatisticsAndMakesNoAcknowledgements) {
  TestContext context(kSelf);
  std::shared_ptr<ISocket> listener = context.context->Listen(nullptr, SizedConfig(1440));
  Socket& socket = static_cast<Socket&>(*listener);
  std::ostringstream text;
  EXPECT_FALSE(socket.WriteStatistics(text));
  EXPECT_EQ(text.str(), "");
  EXPECT_FALSE(socket.GenerateAcks(context.handler->now_us));
  EXPECT_TRUE(socket.IsListening());
  EXPECT_EQ(socket.state()->name(), "listen");
}

TEST_F(ConnectedPair, ADatagramBelongsToTheSocketOnlyWithItsIdFromItsPeer) {
  const std::vector<uint8_t> payload(10, 3);
  const uint64_t before = S().GetByteCounts().received;
  SpanAlloc spans = SpanAlloc::InitFixed("ADatagramBelongs", 4096);
  SocketReceiveSession session;
  session.Bind(S());
  struct Case {
    SockAddr from;
    uint16_t id;
    AcceptResult expected;
  };
  const uint16_t id = S().ConnectionId();
  for (const Case& test :
       {Case{kPeerB, id, AcceptResult::NotMine},
        Case{pair.c.handler->self, static_cast<uint16_t>(id + 1), AcceptResult::NotMine}}) {
    const SentDatagram datagram = MakeDatagram(test.from, PktType::Data, test.id, 5, payload);
    TestSpan span = CopyToSpan(spans, datagram.bytes);
    spans.Flush();
    EXPECT_EQ(session.Accept(test.from, span.buffer, span.bytes, pair.s.handler->now_us), test.expected);
  }
  session.Leave();
  EXPECT_EQ(S().GetByteCounts().received, before);
}

TEST_F(ConnectedPair, ByteCountsCountWholeDatagrams) {
  const ByteCounts before = S().GetByteCounts();
  const std::vector<uint8_t> payload(1200, 9);
  const SequenceNumber next = C().send_queue().next_sequence();
  pair.delivery.Deliver(
      pair.s, {MakeDatagram(pair.c.handler->self, PktType::Data, S().ConnectionId(), next, payload)});
  EXPECT_EQ(S().GetByteCounts().received - before.received, 1216u);

  const ByteCounts sent_before = C().GetByteCounts();
  ASSERT_EQ(C().Write(payload), payload.size());
  C().CheckTimeout(pair.c.handler->now_us + 1000000);  // the Nagle delay is over
  pair.c.Dispatch();
  const std::vector<SentDatagram> sent = pair.c.handler->TakeSent();
  uint64_t bytes = 0;
  for (const SentDatagram& datagram : sent) bytes += datagram.bytes.size();
  ASSERT_EQ(OfType(sent, PktType::Data).size(), 1u);
  EXPECT_EQ(OfType(sent, PktType::Data)[0].bytes.size(), 1216u);
  EXPECT_EQ(C().GetByteCounts().sent - sent_before.sent, bytes);
}

TEST_F(ConnectedPair, OnWritableComesOnceAtTheFirstTickBelowThreeQuartersFull) {
  pair.drop = [](const SentDatagram&) { return true; };
  const uint64_t capacity = C().send_queue().window_capacity();
  ASSERT_GE(capacity, 5u);
  const uint64_t payload_size = C().packet_size() - kPacketHeaderSize;
  const uint64_t packets = (capacity * 4 + 4) / 5;
  const SequenceNumber first = C().send_queue().next_sequence();
  const std::vector<uint8_t> data(packets * payload_size, 2);
  ASSERT_EQ(C().Write(data), data.size());
  ASSERT_GE(C().send_queue().FillRatio(), 0.8);
  const uint64_t before = pair.c_owner->writable;

  bool below = false;
  for (uint64_t acked = 0; acked < packets; ++acked) {
    pair.delivery.Deliver(pair.c, {MakeDatagram(pair.s.handler->self, PktType::Ack, C().ConnectionId(), first,
                                                {}, first + static_cast<uint32_t>(acked))});
    C().ProcessAcks(pair.c.handler->now_us);
    below = below || C().send_queue().FillRatio() < 0.75;
    pair.c.Tick();
    EXPECT_EQ(pair.c_owner->writable, before + (below ? 1 : 0)) << acked;
  }
  EXPECT_TRUE(below);
}

TEST(SocketTest, AListenerAnswersABurstOfStraysFromOneSenderOnce) {
  struct Case {
    std::vector<SockAddr> senders;
    size_t resets;
  };
  for (const Case& test : {Case{{kPeerA, kPeerA, kPeerA}, 1}, Case{{kPeerA, kPeerB, kPeerA, kPeerB}, 4},
                           Case{{kPeerA, kPeerA, kPeerB, kPeerB}, 2}}) {
    TestDelivery delivery;
    TestContext context(kSelf);
    context.context->Listen(nullptr, SizedConfig(1440));
    std::vector<SentDatagram> strays;
    for (const SockAddr& sender : test.senders) strays.push_back(MakeDatagram(sender, PktType::Data, 77, 1));
    const std::vector<AcceptResult> results = delivery.Deliver(context, strays);
    EXPECT_EQ(results, std::vector<AcceptResult>(test.senders.size(), AcceptResult::Refused));
    context.Tick();
    const std::vector<SentDatagram> resets = OfType(context.handler->TakeSent(), PktType::Reset);
    ASSERT_EQ(resets.size(), test.resets);
    for (const SentDatagram& reset : resets) {
      EXPECT_TRUE(reset.direct);
      EXPECT_EQ(reset.header().connection_id(), 77);
    }
  }
}

TEST(SocketTest, ATickHandlesAtMost32ServicePackets) {
  TestDelivery delivery;
  TestContext context(kSelf);
  context.context->Listen(nullptr, SizedConfig(1440));
  std::vector<SentDatagram> strays;
  for (int i = 0; i < 40; ++i)
    strays.push_back(MakeDatagram(i % 2 == 0 ? kPeerA : kPeerB, PktType::Data, 77, 1));
  delivery.Deliver(context, strays);
  context.Tick();
  EXPECT_EQ(OfType(context.handler->TakeSent(), PktType::Reset).size(), Socket::kServiceBatch);
  context.Tick();
  EXPECT_EQ(OfType(context.handler->TakeSent(), PktType::Reset).size(), 40 - Socket::kServiceBatch);
}

// Two active send threads and a send allowance W: each writer may take
// W / 2 + 1 packets (6 of 10), and the two together take W, in turns.
class TwoSendThreads : public ConnectedPair {
 protected:
  static ContextConfig LargeRings() {
    ContextConfig context;
    context.speed_per_worker = 100;
    context.mmsg_buffer_factor = 4;
    return context;
  }
  // The first sample of a slow start sends its window at once: with
  // nothing in flight, an allowance of 10.
  static SocketConfig TwoThreads() {
    SocketConfig config = SizedConfig(1440);
    config.max_send_threads = 2;
    config.min_cwnd_ptks = 10;
    return config;
  }
  TwoSendThreads() : ConnectedPair(LargeRings(), TwoThreads()) {}
};

TEST_F(TwoSendThreads, EachWriterTakesAtMostHalfTheAllowancePlusOne) {
  pair.drop = [](const SentDatagram&) { return true; };
  const std::vector<uint8_t> data(200 * (C().packet_size() - kPacketHeaderSize), 4);
  ASSERT_EQ(C().Write(data), data.size());
  std::ostringstream cleared;
  C().WriteStatistics(cleared);

  ActiveSendThreads threads(pair.c.context->waiters());
  threads.Activate(pair.c.handler->now_us, 2, false);
  ASSERT_EQ(threads.active().size(), 2u);
  EXPECT_TRUE(C().DispatchStep(pair.c.handler->now_us, threads));
  std::ostringstream text;
  C().WriteStatistics(text);
  const uint64_t allowance = Statistic(text.str(), "maxsz");
  EXPECT_EQ(allowance, 10u);
  const uint64_t first = QueuedOfType(*C().BatchRing(0), PktType::Data);
  const uint64_t second = QueuedOfType(*C().BatchRing(1), PktType::Data);
  EXPECT_EQ(first, 5u);
  EXPECT_EQ(second, 5u);
  EXPECT_EQ(Statistic(text.str(), "runs"), 1u);
}

TEST_F(TwoSendThreads, SuccessiveSocketsStartAtDifferentSendThreads) {
  auto owner = std::make_shared<TestSocketHandler>();
  std::shared_ptr<ISocket> other = pair.c.context->Connect(owner, pair.s.handler->self, TwoThreads());
  other->Connect(pair.s.handler->self);
  pair.Pump(20);
  ASSERT_EQ(owner->writable, 1u);
  pair.drop = [](const SentDatagram&) { return true; };
  Socket& second = static_cast<Socket&>(*other);
  const std::vector<uint8_t> one_packet(C().packet_size() - kPacketHeaderSize, 6);
  ASSERT_EQ(C().Write(one_packet), one_packet.size());
  ASSERT_EQ(second.Write(one_packet), one_packet.size());

  ActiveSendThreads threads(pair.c.context->waiters());
  threads.Activate(pair.c.handler->now_us, 2, false);
  EXPECT_TRUE(C().DispatchStep(pair.c.handler->now_us, threads));
  EXPECT_TRUE(second.DispatchStep(pair.c.handler->now_us, threads));
  const uint64_t first_in_ring0 = QueuedOfType(*C().BatchRing(0), PktType::Data);
  const uint64_t first_in_ring1 = QueuedOfType(*C().BatchRing(1), PktType::Data);
  const uint64_t second_in_ring0 = QueuedOfType(*second.BatchRing(0), PktType::Data);
  const uint64_t second_in_ring1 = QueuedOfType(*second.BatchRing(1), PktType::Data);
  EXPECT_EQ(first_in_ring0 + first_in_ring1, 1u);
  EXPECT_EQ(second_in_ring0 + second_in_ring1, 1u);
  EXPECT_EQ(first_in_ring0, second_in_ring1);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
