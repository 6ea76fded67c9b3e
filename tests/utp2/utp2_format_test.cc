// The datagram format: the header and missing-list layouts byte for byte,
// what the engine takes as its own, and every datagram it builds.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "utp2/utp2_context.h"
#include "utp2_harness.h"

namespace zuza {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) { return bytes; }

TEST(Utp2Format, HeaderAndMissingListLayout) {
  EXPECT_EQ(BuildUtp2Datagram({.type = UtpPacketType::ST_FIN,
                               .flags = 0x01,
                               .connection_id = 0x1234,
                               .seq_nr = 0x89abcdef,
                               .ack_nr = 0x01020304}),
            Bytes({0x13, 0x01, 0x12, 0x34, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x02, 0x03, 0x04}));
  const uint16_t entries[] = {1, 0x0203};
  EXPECT_EQ(BuildUtp2MissingList({.type = UtpPacketType::ST_STATE, .connection_id = 7, .seq_nr = 9, .ack_nr = 10},
                                 0xfffffffe, entries),
            Bytes({0x23, 0x04, 0x00, 0x07, 0, 0, 0, 9, 0, 0, 0, 10, 0xff, 0xff, 0xff, 0xfe, 0x00, 0x02, 0x00, 0x01,
                   0x02, 0x03}));

  std::vector<uint8_t> list = Bytes({0x23, 0x04, 0, 7, 0, 0, 0, 9, 0, 0, 0, 10, 0, 0, 0, 20, 0, 2, 0, 5, 0, 3, 0xee});
  Utp2MissingListParse parse = ParseUtp2MissingList(list);
  ASSERT_TRUE(parse.list);
  EXPECT_EQ(parse.list->upper_bound, 20u);
  ASSERT_EQ(parse.list->count(), 2u);
  EXPECT_EQ(parse.list->entry(0), 5u);
  EXPECT_EQ(parse.list->entry(1), 3u);
  std::optional<Utp2Header> header = ParseUtp2Header(list);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->type, UtpPacketType::ST_STATE);
  EXPECT_EQ(header->flags, kUtp2MissingList);
  EXPECT_EQ(header->connection_id, 7u);
  EXPECT_EQ(header->seq_nr, 9u);
  EXPECT_EQ(header->ack_nr, 10u);

  // A count the datagram does not hold, and a list cut inside its fields.
  list[17] = 3;
  EXPECT_EQ(ParseUtp2MissingList(std::span<const uint8_t>(list).first(22)).error,
            Utp2MissingListError::shorter_than_entries);
  EXPECT_FALSE(ParseUtp2MissingList(std::span<const uint8_t>(list).first(17)).list);
}

TEST(Utp2Format, OnlyVersionThreeWithAKnownTypeIsTaken) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool taken;
  };
  std::vector<uint8_t> twelve(12, 0);
  auto with_first = [&](uint8_t first) {
    std::vector<uint8_t> bytes = twelve;
    bytes[0] = first;
    return bytes;
  };
  const Case cases[] = {
      {with_first(0x41), false},                              // the first generation's SYN
      {with_first(0x53), false},                              // type 5
      {with_first(0xf3), false},                              // type 15
      {std::vector<uint8_t>(11, 0x03), false},                // too short
      {with_first(0x03), true},  {with_first(0x13), true},  {with_first(0x23), true},
      {with_first(0x33), true},  {with_first(0x43), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(IsUtp2Datagram(c.bytes), c.taken);
    Utp2Harness engine(Utp2TestAddress(1, 1000));
    // A taken datagram that finds no socket is answered; one not taken is not.
    EXPECT_EQ(engine.Receive(c.bytes, Utp2TestAddress(2, 2000)), c.taken ? 1 : 0);
    if (!c.taken) {
      EXPECT_TRUE(engine.sent.empty());
    }
  }
}

class Utp2Datagrams : public Utp2PeerTest {};

TEST_F(Utp2Datagrams, ConnectAndAcknowledgement) {
  UTP2_SetContextOption(engine.context(), UTP2_WRAP_TEST_SEQ, 1);
  socket = engine.Connect(peer);
  ASSERT_EQ(engine.sent.size(), 1u);
  uint16_t id = static_cast<uint16_t>(socket->conn_id_recv);
  EXPECT_EQ(socket->conn_id_send, uint32_t{static_cast<uint16_t>(id + 1)});
  EXPECT_EQ(engine.sent[0].bytes, Bytes({0x43, 0x00, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0xff,
                                         0xff, 0xfc, 0x18, 0, 0, 0, 0}));
  EXPECT_EQ(engine.sent[0].to, peer);

  // Accepting answers with a plain acknowledgement on the peer's id.
  Utp2Harness listener(Utp2TestAddress(3, 3000), 7);
  listener.AcceptConnections();
  UTP2_SetContextOption(listener.context(), UTP2_WRAP_TEST_SEQ, 1);
  ASSERT_EQ(listener.Receive(engine.sent[0].bytes, engine.self()), 1);
  ASSERT_EQ(listener.sent.size(), 1u);
  EXPECT_EQ(listener.sent[0].bytes, Bytes({0x23, 0x00, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0xff,
                                           0xff, 0xfc, 0x18, 0xff, 0xff, 0xfc, 0x18}));
  ASSERT_EQ(listener.accepted.size(), 1u);
  EXPECT_EQ(listener.accepted[0]->conn_id_recv, uint32_t{static_cast<uint16_t>(id + 1)});
  EXPECT_EQ(listener.accepted[0]->state, Utp2SocketState::SYN_RECV);
}

TEST_F(Utp2Datagrams, DataMissingListAndEchoReply) {
  Accept();
  uint16_t send_id = kPeerSynId;
  uint32_t our_seq = socket->seq_nr;
  auto be32 = [](uint32_t v) {
    return std::array<uint8_t, 4>{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                  static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  };
  // Data completes the handshake; 1003 and 1005 arrive ahead of 1002 and 1004.
  std::vector<uint8_t> payload = {1, 2, 3};
  ASSERT_EQ(Send(UtpPacketType::ST_DATA, 1001, payload), 1);
  EXPECT_EQ(socket->state, Utp2SocketState::CONNECTED);
  Send(UtpPacketType::ST_DATA, 1003, payload);
  Send(UtpPacketType::ST_DATA, 1005, payload);
  engine.sent.clear();
  engine.CheckTimeouts();
  ASSERT_EQ(engine.sent.size(), 1u);
  std::vector<uint8_t> expected = {0x23, 0x04, 0, static_cast<uint8_t>(send_id)};
  for (uint8_t b : be32(our_seq)) expected.push_back(b);
  for (uint8_t b : be32(1001)) expected.push_back(b);
  for (uint8_t b : be32(1005)) expected.push_back(b);
  for (uint8_t b : {0, 2, 0, 1, 0, 3}) expected.push_back(b);
  EXPECT_EQ(engine.sent[0].bytes, expected);

  // An echo request is answered with its sequence field copied unchanged.
  engine.sent.clear();
  Send(UtpPacketType::ST_STATE, 0x00abcdef, {}, std::nullopt, kUtp2EchoRequest);
  ASSERT_EQ(engine.sent.size(), 1u);
  expected = {0x23, 0x02, 0, static_cast<uint8_t>(send_id)};
  for (uint8_t b : be32(our_seq)) expected.push_back(b);
  for (uint8_t b : be32(0x00abcdef)) expected.push_back(b);
  EXPECT_EQ(engine.sent[0].bytes, expected);

  // Written data goes out as one packet with the current ack number.
  engine.sent.clear();
  std::vector<uint8_t> data = {9, 8, 7, 6};
  ASSERT_EQ(UTP2_Write(socket, data), data.size());
  engine.CheckTimeouts();
  ASSERT_EQ(engine.sent.size(), 1u);
  expected = {0x03, 0x00, 0, static_cast<uint8_t>(send_id)};
  for (uint8_t b : be32(our_seq)) expected.push_back(b);
  for (uint8_t b : be32(1001)) expected.push_back(b);
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(engine.sent[0].bytes, expected);
}

TEST(Utp2Resets, EveryUnmatchedDatagramButAResetIsAnswered) {
  FakeClock clock;
  const UtpAddress from = Utp2TestAddress(2, 2000);
  for (UtpPacketType type : {UtpPacketType::ST_DATA, UtpPacketType::ST_STATE, UtpPacketType::ST_FIN,
                             UtpPacketType::ST_SYN, UtpPacketType::ST_RESET}) {
    SCOPED_TRACE(static_cast<int>(type));
    // Without UTP2_ON_ACCEPT a SYN is refused too.
    Utp2Harness engine(Utp2TestAddress(1, 1000));
    std::vector<uint8_t> datagram =
        BuildUtp2Datagram({.type = type, .connection_id = 0xbeef, .seq_nr = 0x11223344, .ack_nr = 0x55667788});
    datagram.push_back(0xaa);
    ASSERT_EQ(engine.Receive(datagram, from), 1);
    if (type == UtpPacketType::ST_RESET) {
      EXPECT_TRUE(engine.sent.empty());
      continue;
    }
    // Every time, within the context's budget for such answers.
    ASSERT_EQ(engine.Receive(datagram, from), 1);
    ASSERT_EQ(engine.sent.size(), 2u);
    for (const Utp2Sent& reset : engine.sent) {
      ASSERT_EQ(reset.bytes.size(), 12u);
      EXPECT_EQ(reset.to, from);
      EXPECT_EQ(reset.bytes[0], 0x33);
      EXPECT_EQ(reset.bytes[1], 0x00);
      EXPECT_EQ(reset.bytes[2], 0xbe);
      EXPECT_EQ(reset.bytes[3], 0xef);
      EXPECT_EQ(Bytes({reset.bytes[8], reset.bytes[9], reset.bytes[10], reset.bytes[11]}),
                Bytes({0x11, 0x22, 0x33, 0x44}));
    }
    EXPECT_EQ(UTP2_GetContextOption(engine.context(), UTP2_SOCKET_COUNT), 0);
  }
}

// A flood of datagrams for no connection (a scan, or a forged source that
// would have the context reflect resets at someone) is answered only within
// the context's budget: a burst at once, then a steady rate, and a long
// quiet spell refills no more than the burst.
TEST(Utp2Resets, AnswersToUnmatchedDatagramsAreLimitedPerContext) {
  FakeClock clock;
  Utp2Harness engine(Utp2TestAddress(1, 1000));
  const auto flood = [&engine](size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const UtpAddress from = Utp2TestAddress(static_cast<uint8_t>(2 + i % 200), static_cast<uint16_t>(2000 + i));
      const std::vector<uint8_t> datagram = BuildUtp2Datagram({.type = UtpPacketType::ST_DATA,
                                                               .connection_id = static_cast<uint16_t>(i),
                                                               .seq_nr = static_cast<uint32_t>(i)});
      EXPECT_EQ(engine.Receive(datagram, from), 1);
    }
    return engine.SentOfType(UtpPacketType::ST_RESET).size();
  };
  EXPECT_EQ(flood(3 * kUtp2StrayResetBurst), kUtp2StrayResetBurst);
  clock.AdvanceMilliseconds(500);
  EXPECT_EQ(flood(3 * kUtp2StrayResetBurst), kUtp2StrayResetBurst + kUtp2StrayResetsPerSecond / 2);
  clock.AdvanceMilliseconds(60000);
  EXPECT_EQ(flood(3 * kUtp2StrayResetBurst), 2 * kUtp2StrayResetBurst + kUtp2StrayResetsPerSecond / 2);
}

TEST_F(Utp2Datagrams, ShortMissingListsAreDroppedWithTheirLine) {
  UTP2_SetContextOption(engine.context(), UTP2_LOG_DEBUG, 1);
  Connect();
  std::vector<uint8_t> data(100, 1);
  UTP2_Write(socket, data);
  engine.CheckTimeouts();
  ASSERT_EQ(socket->in_flight.size(), 1u);
  uint32_t sent_seq = socket->in_flight.begin()->first;
  // The same acknowledgement of everything, cut short two ways.
  const uint16_t entries[] = {5, 6};
  std::vector<uint8_t> full = BuildUtp2MissingList({.type = UtpPacketType::ST_STATE,
                                                    .connection_id = static_cast<uint16_t>(socket->conn_id_recv),
                                                    .seq_nr = next_seq,
                                                    .ack_nr = sent_seq},
                                                   sent_seq, entries);
  ASSERT_EQ(full.size(), 22u);
  engine.Receive(std::span<const uint8_t>(full).first(17), peer);
  EXPECT_TRUE(engine.Logged("invalid size (17) of selective ack (0) (less than header)"));
  engine.Receive(std::span<const uint8_t>(full).first(21), peer);
  EXPECT_TRUE(engine.Logged("invalid size (21) of selective ack (2) (21 < 22)"));
  EXPECT_EQ(socket->in_flight.size(), 1u);
  EXPECT_EQ(socket->stats.selective_acks, 0u);
  engine.Receive(full, peer);
  EXPECT_EQ(socket->in_flight.size(), 0u);
  EXPECT_EQ(socket->stats.selective_acks, 1u);
}

}  // namespace
}  // namespace zuza
