// Connecting, accepting and closing on the fake clock: the SYN's retries and
// failures, the wrap of the sequence space, the receive window's limit and
// the received bitmap across the wrap.
#include <gtest/gtest.h>

#include <vector>

#include "utp2_harness.h"

namespace zuza {
namespace {

class Utp2Connection : public Utp2PeerTest {};

TEST_F(Utp2Connection, AnUnansweredSynIsRetriedEveryThreeSecondsThenTimesOut) {
  uint64_t start = GetMonotonicMicroseconds();
  socket = engine.Connect(peer);
  std::optional<uint64_t> failed_at;
  for (int step = 0; step < 1400 && !failed_at; ++step) {
    clock.AdvanceMilliseconds(10);
    engine.CheckTimeouts();
    if (!engine.errors.empty()) failed_at = GetMonotonicMicroseconds() - start;
  }
  std::vector<Utp2Sent> syns = engine.SentOfType(UtpPacketType::ST_SYN);
  ASSERT_EQ(syns.size(), 4u);
  for (size_t i = 0; i < syns.size(); ++i) {
    SCOPED_TRACE(i);
    // Each retry leaves at the first timeout pass after its deadline.
    uint64_t at = syns[i].at_us - start;
    EXPECT_GE(at, 3000000 * i);
    EXPECT_LT(at, 3000000 * i + 120000 * i + 1);
    EXPECT_EQ(syns[i].bytes, syns[0].bytes);
  }
  ASSERT_TRUE(failed_at);
  EXPECT_GE(*failed_at, 12000000u);
  EXPECT_LT(*failed_at, 12500000u);
  EXPECT_EQ(engine.errors, std::vector<Utp2Error>{Utp2Error::UTP2_ETIMEDOUT});
  EXPECT_EQ(socket->state, Utp2SocketState::RESET);
}

TEST_F(Utp2Connection, AWouldBlockSynWaitsInTheQueueAndAnotherErrorFailsTheConnect) {
  engine.send_results = {Utp2SendStatus::would_block};
  socket = engine.Connect(peer);
  EXPECT_TRUE(engine.sent.empty());
  EXPECT_EQ(socket->state, Utp2SocketState::SYN_SENT);
  EXPECT_EQ(socket->send_queue.size(), 1u);
  EXPECT_EQ(socket->stats.failed_sends, 1u);
  EXPECT_EQ(engine.CheckTimeouts(), 1u);
  ASSERT_EQ(engine.SentOfType(UtpPacketType::ST_SYN).size(), 1u);
  EXPECT_TRUE(socket->send_queue.empty());
  EXPECT_EQ(socket->in_flight.size(), 1u);
  // The peer's answer completes it as usual.
  Send(UtpPacketType::ST_STATE, 5000, {}, engine.sent.back().header().seq_nr);
  EXPECT_EQ(socket->state, Utp2SocketState::CONNECTED);

  Utp2Harness other(Utp2TestAddress(3, 3000));
  UTP2_SetContextOption(other.context(), UTP2_LOG_NORMAL, 1);
  other.send_results = {Utp2SendStatus::failed};
  UTP2Socket* failing = UTP2_CreateSocket(other.context());
  sockaddr_storage address;
  socklen_t length = peer.ToSockaddr(&address);
  EXPECT_EQ(UTP2_Connect(failing, reinterpret_cast<const sockaddr*>(&address), length), -1);
  EXPECT_EQ(failing->state, Utp2SocketState::RESET);
  EXPECT_EQ(other.errors, std::vector<Utp2Error>{static_cast<Utp2Error>(4)});
  EXPECT_TRUE(other.Logged("SYN failed 2"));
  EXPECT_TRUE(failing->send_queue.empty() && failing->in_flight.empty());
  // A second connect on the same socket is refused.
  EXPECT_EQ(UTP2_Connect(socket, reinterpret_cast<const sockaddr*>(&address), length), -1);
  EXPECT_EQ(socket->state, Utp2SocketState::RESET);
}

TEST_F(Utp2Connection, ConnectsToOnePeerGetDistinctIdsEvenFromAFixedRandomSource) {
  UTP2_SetCallback(engine.context(), Utp2CallbackId::UTP2_GET_RANDOM,
                   [](const Utp2CallbackArguments&) -> uint64_t { return 0xabcd; });
  std::vector<uint32_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(engine.Connect(peer)->conn_id_recv);
  EXPECT_EQ(ids, (std::vector<uint32_t>{0xabcd, 0xabce, 0xabcf}));
}

TEST_F(Utp2Connection, ARepeatedSynWhileAcceptingIsAnsweredAgain) {
  Accept();
  ASSERT_EQ(engine.sent.size(), 1u);
  std::vector<uint8_t> syn =
      BuildUtp2Datagram({.type = UtpPacketType::ST_SYN, .connection_id = kPeerSynId, .seq_nr = kPeerFirstSeq});
  EXPECT_EQ(engine.Receive(syn, peer), 1);
  ASSERT_EQ(engine.sent.size(), 2u);
  EXPECT_EQ(engine.sent[1].bytes, engine.sent[0].bytes);
  EXPECT_EQ(socket->stats.nduprecv, 1u);
  EXPECT_EQ(engine.accepted.size(), 1u);
  EXPECT_EQ(socket->state, Utp2SocketState::SYN_RECV);
}

TEST_F(Utp2Connection, DataFarAheadIsDroppedAndCountedAndTheBitmapDoesNotAliasAcrossTheWrap) {
  // The peer starts just before the wrap.
  engine.AcceptConnections();
  const uint32_t first = 0xffffff00u;
  engine.Receive(BuildUtp2Datagram({.type = UtpPacketType::ST_SYN, .connection_id = kPeerSynId, .seq_nr = first}),
                 peer);
  ASSERT_EQ(engine.accepted.size(), 1u);
  socket = engine.accepted[0];
  const std::vector<uint8_t> byte = {7};
  Send(UtpPacketType::ST_DATA, first + 1, byte);
  ASSERT_EQ(socket->ack_nr, first + 1);

  Send(UtpPacketType::ST_DATA, first + 1 + 128000, byte);
  EXPECT_EQ(socket->stats.bitmap_drops, 1u);
  EXPECT_TRUE(socket->held.empty());
  Send(UtpPacketType::ST_DATA, first + 1 + 127999, byte);
  EXPECT_EQ(socket->held.size(), 1u);

  // 55,296 apart: 2^32 mod 128,000, the distance at which a bitmap of
  // 128,000 bits would give both numbers one bit.
  const uint32_t before_wrap = 0xfffffff0u;
  const uint32_t after_wrap = before_wrap + 55296;
  Send(UtpPacketType::ST_DATA, before_wrap, byte);
  Send(UtpPacketType::ST_DATA, after_wrap, byte);
  EXPECT_EQ(socket->held.size(), 3u);
  EXPECT_EQ(socket->stats.nduprecv, 0u);
  // Its missing list never reports the newer one as received.
  engine.sent.clear();
  engine.CheckTimeouts();
  ASSERT_FALSE(engine.sent.empty());
  Utp2MissingListParse parse = ParseUtp2MissingList(engine.sent.back().bytes);
  ASSERT_TRUE(parse.list);
  EXPECT_EQ(parse.list->count(), 500u);
}

TEST_F(Utp2Connection, HeldPacketsOnBothSidesOfTheWrapAreDeliveredInOrder) {
  engine.AcceptConnections();
  const uint32_t first = 0xffffff00u;
  engine.Receive(BuildUtp2Datagram({.type = UtpPacketType::ST_SYN, .connection_id = kPeerSynId, .seq_nr = first}),
                 peer);
  socket = engine.accepted.at(0);
  // One byte per packet, its value the low byte of the sequence number.
  auto send = [&](uint32_t seq) {
    const std::vector<uint8_t> byte = {static_cast<uint8_t>(seq)};
    Send(UtpPacketType::ST_DATA, seq, byte);
  };
  const uint32_t before_wrap = 0xfffffff0u;
  const uint32_t after_wrap = before_wrap + 55296;
  send(before_wrap);
  send(after_wrap);
  for (uint32_t seq = first + 1; seq != after_wrap + 1; ++seq) {
    if (seq != before_wrap && seq != after_wrap) send(seq);
  }
  ASSERT_EQ(engine.received.size(), size_t{after_wrap - first});
  for (uint32_t seq = first + 1, i = 0; seq != after_wrap + 1; ++seq, ++i) {
    ASSERT_EQ(engine.received[i], static_cast<uint8_t>(seq)) << seq;
  }
  EXPECT_TRUE(socket->held.empty());
  EXPECT_EQ(socket->stats.nduprecv, 0u);
}

TEST(Utp2Wrap, SequenceNumbersStartBelowTheWrapAndCrossItWithoutDisturbingDelivery) {
  Utp2Pair pair(3);
  UTP2_SetContextOption(pair.a.context(), UTP2_WRAP_TEST_SEQ, 1);
  UTP2Socket* socket = pair.Connect();
  ASSERT_EQ(pair.a.SentOfType(UtpPacketType::ST_SYN).at(0).header().seq_nr, 4294966296u);
  const std::vector<uint8_t> data = Utp2Pattern(1500 * 1390);
  size_t written = 0;
  for (int step = 0; step < 20000 && pair.b.received.size() < data.size(); ++step) {
    if (written < data.size() && socket->state == Utp2SocketState::CONNECTED) {
      written += UTP2_Write(socket, std::span<const uint8_t>(data).subspan(written));
    }
    pair.Step(1000);
  }
  ASSERT_EQ(pair.b.received.size(), data.size());
  EXPECT_TRUE(pair.b.received == data);
  std::vector<Utp2Sent> packets = pair.a.SentOfType(UtpPacketType::ST_DATA);
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets[0].header().seq_nr, 4294966297u);
  bool wrapped = std::any_of(packets.begin(), packets.end(), [](const Utp2Sent& p) { return p.header().seq_nr == 0; });
  EXPECT_TRUE(wrapped);
}

TEST_F(Utp2Connection, ClosingWithDataQueuedDeliversEveryByteAndTheFin) {
  Connect();
  const std::vector<uint8_t> data = Utp2Pattern(40 * 1390);
  ASSERT_EQ(UTP2_Write(socket, data), data.size());
  // The first run sends the window; the rest waits in the queue.
  engine.CheckTimeouts();
  ASSERT_FALSE(socket->in_flight.empty());
  ASSERT_FALSE(socket->send_queue.empty());
  UTP2_Close(socket);
  EXPECT_EQ(socket->state, Utp2SocketState::FIN_SENT);
  // The peer acknowledges all in flight: the queue still holds data and the FIN.
  Send(UtpPacketType::ST_STATE, next_seq, {}, socket->in_flight.rbegin()->first);
  EXPECT_TRUE(socket->in_flight.empty());
  EXPECT_EQ(socket->state, Utp2SocketState::FIN_SENT);
  // The peer acknowledges every packet as it comes until the FIN.
  std::vector<uint8_t> delivered;
  bool fin = false;
  size_t seen = 0;
  for (int step = 0; step < 2000 && socket->state == Utp2SocketState::FIN_SENT; ++step) {
    clock.AdvanceMilliseconds(1);
    engine.CheckTimeouts();
    for (; seen < engine.sent.size(); ++seen) {
      const Utp2Sent& sent = engine.sent[seen];
      Utp2Header header = sent.header();
      if (header.type == UtpPacketType::ST_DATA) delivered.insert(delivered.end(), sent.bytes.begin() + 12, sent.bytes.end());
      if (header.type == UtpPacketType::ST_FIN) fin = true;
      if (header.type == UtpPacketType::ST_DATA || header.type == UtpPacketType::ST_FIN) {
        Send(UtpPacketType::ST_STATE, next_seq, {}, header.seq_nr);
      }
    }
  }
  EXPECT_TRUE(delivered == data);
  EXPECT_TRUE(fin);
  EXPECT_EQ(socket->state, Utp2SocketState::DESTROY);
  clock.AdvanceMilliseconds(200);
  engine.CheckTimeouts();
  EXPECT_EQ(UTP2_GetContextOption(engine.context(), UTP2_SOCKET_COUNT), 0);
  EXPECT_EQ(engine.states.back(), Utp2StateEvent::UTP2_STATE_DESTROYING);
}

TEST(Utp2Close, BothEndsCloseAfterAStreamAndEveryByteArrives) {
  Utp2Pair pair(11);
  UTP2Socket* socket = pair.Connect();
  const std::vector<uint8_t> data = Utp2Pattern(200000);
  ASSERT_EQ(UTP2_Write(socket, data), data.size());
  UTP2_Close(socket);
  for (int step = 0; step < 20000 && pair.b.states.empty(); ++step) pair.Step(1000);
  EXPECT_TRUE(pair.b.received == data);
  ASSERT_EQ(pair.b.states, std::vector<Utp2StateEvent>{Utp2StateEvent::UTP2_STATE_EOF});
  UTP2_Close(pair.b.accepted.at(0));
  for (int step = 0; step < 1000; ++step) pair.Step(1000);
  EXPECT_EQ(UTP2_GetContextOption(pair.a.context(), UTP2_SOCKET_COUNT), 0);
  EXPECT_EQ(UTP2_GetContextOption(pair.b.context(), UTP2_SOCKET_COUNT), 0);
}

}  // namespace
}  // namespace zuza
