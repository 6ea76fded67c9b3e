#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "utp/utp_peer_fixture.h"

namespace zuza {
namespace {

using UtpDeliveryTest = UtpPeerTest;

TEST_F(UtpDeliveryTest, FarAheadIsDroppedBehindIsAcknowledgedOnce) {
  Connect();
  const uint8_t payload[] = {9};
  size_t sent = engine.sent.size();
  EXPECT_EQ(Send(UtpPacketType::ST_DATA, static_cast<uint16_t>(next_seq + 1024), payload), 1);
  EXPECT_EQ(socket->reorder_count, 0);
  size_t pending = 9;
  UTP_IssueDeferredAcks(engine.context(), &pending);
  EXPECT_EQ(pending, 0u);
  // A few numbers behind: one deferred acknowledgement for two of them.
  Send(UtpPacketType::ST_DATA, static_cast<uint16_t>(next_seq - 3), payload);
  Send(UtpPacketType::ST_DATA, static_cast<uint16_t>(next_seq - 2), payload);
  UTP_IssueDeferredAcks(engine.context(), &pending);
  EXPECT_EQ(pending, 1u);
  EXPECT_EQ(engine.sent.size(), sent + 1);
  // An old acknowledgement gets none.
  Send(UtpPacketType::ST_STATE, static_cast<uint16_t>(next_seq - 3));
  UTP_IssueDeferredAcks(engine.context(), &pending);
  EXPECT_EQ(pending, 0u);
  EXPECT_TRUE(engine.received.empty());
}

struct SelectiveCase {
  int holes;            // oldest packets missing at the peer
  size_t resent;        // expected resends
};

class UtpSelectiveAckTest : public UtpPeerTest, public ::testing::WithParamInterface<SelectiveCase> {};

TEST_P(UtpSelectiveAckTest, DuplicateAcksAndSelectiveAckResendTheHoles) {
  Connect();
  socket->max_window = 100000;
  std::vector<uint8_t> data(10 * socket->PacketPayload(), 3);
  ASSERT_EQ(UTP_Write(socket, data), data.size());
  std::vector<SentDatagram> first = SentOfType(UtpPacketType::ST_DATA);
  ASSERT_EQ(first.size(), 10u);
  uint16_t s0 = HeaderOf(first[0].bytes).seq_nr;
  uint16_t before = static_cast<uint16_t>(s0 - 1);
  for (int i = 0; i < 3; ++i) Send(UtpPacketType::ST_STATE, next_seq, {}, {}, before);
  EXPECT_EQ(socket->duplicate_ack, 3);
  // Mask bit i stands for s0 + 1 + i; s0 .. s0 + holes - 1 are missing.
  uint32_t mask = 0;
  for (int seq = GetParam().holes; seq < 10; ++seq) mask |= 1u << (seq - 1);
  const uint8_t sack[] = {1, 0, 4, static_cast<uint8_t>(mask), static_cast<uint8_t>(mask >> 8), 0, 0};
  size_t sent = engine.sent.size();
  Send(UtpPacketType::ST_STATE, next_seq, {}, sack, before);
  std::vector<uint16_t> resent;
  for (size_t i = sent; i < engine.sent.size(); ++i) resent.push_back(HeaderOf(engine.sent[i].bytes).seq_nr);
  ASSERT_EQ(resent.size(), GetParam().resent);
  for (size_t i = 0; i < resent.size(); ++i) EXPECT_EQ(resent[i], static_cast<uint16_t>(s0 + i));
  EXPECT_EQ(UTP_GetStats(socket)->rexmit, GetParam().resent);
}

INSTANTIATE_TEST_SUITE_P(Holes, UtpSelectiveAckTest,
                         ::testing::Values(SelectiveCase{1, 1}, SelectiveCase{4, 4}, SelectiveCase{6, 4},
                                           SelectiveCase{8, 0}));

TEST_F(UtpDeliveryTest, FinBeforeTheHoleEndsAfterTheData) {
  Connect();
  const uint8_t first[] = {'a', 'b'};
  const uint8_t second[] = {'c'};
  Send(UtpPacketType::ST_FIN, static_cast<uint16_t>(next_seq + 2));
  Send(UtpPacketType::ST_DATA, static_cast<uint16_t>(next_seq + 1), second);
  EXPECT_TRUE(engine.received.empty());
  EXPECT_TRUE(engine.states.empty() || engine.states.back() != UtpStateEvent::UTP_STATE_EOF);
  size_t sent = engine.sent.size();
  Send(UtpPacketType::ST_DATA, next_seq, first);
  EXPECT_EQ(engine.received, (std::vector<uint8_t>{'a', 'b', 'c'}));
  ASSERT_FALSE(engine.states.empty());
  EXPECT_EQ(engine.states.back(), UtpStateEvent::UTP_STATE_EOF);
  EXPECT_EQ(socket->state, UtpSocketState::GOT_FIN);
  ASSERT_GT(engine.sent.size(), sent);
  UtpHeader ack = HeaderOf(engine.sent[sent].bytes);
  EXPECT_EQ(ack.type, UtpPacketType::ST_STATE);
  EXPECT_EQ(ack.ack_nr, static_cast<uint16_t>(next_seq + 2));
}

TEST_F(UtpDeliveryTest, WriteVUsesTheFirst1024Elements) {
  Connect();
  socket->max_window = 1 << 20;
  std::vector<uint8_t> bytes(2000);
  std::iota(bytes.begin(), bytes.end(), 0);
  std::vector<UtpIovec> elements;
  for (uint8_t& byte : bytes) elements.push_back({&byte, 1});
  EXPECT_EQ(UTP_WriteV(socket, elements), 1024u);
  EXPECT_EQ(elements[1023].length, 0u);
  EXPECT_EQ(elements[1024].length, 1u);
}

TEST_F(UtpDeliveryTest, CloseInsideReadStopsDelivery) {
  Connect();
  engine.close_on_read = true;
  const uint8_t payload[] = {1, 2};
  Send(UtpPacketType::ST_DATA, static_cast<uint16_t>(next_seq + 1), payload);
  Send(UtpPacketType::ST_DATA, next_seq, payload);
  EXPECT_EQ(engine.received.size(), 2u);
  EXPECT_EQ(socket->state, UtpSocketState::FIN_SENT);
  EXPECT_EQ(SentOfType(UtpPacketType::ST_FIN).size(), 1u);
  // The FIN acknowledged: the socket goes at the next pass.
  Send(UtpPacketType::ST_STATE, static_cast<uint16_t>(next_seq + 2));
  EXPECT_EQ(socket->state, UtpSocketState::DESTROY);
  engine.AdvanceMs(600);
  EXPECT_EQ(engine.CheckTimeouts(), 0u);
  EXPECT_EQ(engine.context()->last_socket, nullptr);
  EXPECT_TRUE(engine.context()->ack_sockets.empty());
}

// Both ends over a lossy link on a fake clock: every byte arrives in order.
void Transfer(size_t total, InMemoryLink<UtpAddress>::Faults faults, uint64_t seed) {
  UtpPair pair(seed, faults);
  UTPSocket* sender = pair.a.Connect(pair.b.self());
  std::vector<uint8_t> data(total);
  uint32_t state = static_cast<uint32_t>(seed);
  for (uint8_t& byte : data) {
    state = state * 1664525 + 1013904223;
    byte = static_cast<uint8_t>(state >> 24);
  }
  size_t written = 0;
  for (int step = 0; step < 400000 && pair.b.received.size() < total; ++step) {
    while (written < total) {
      size_t taken = UTP_Write(sender, std::span<const uint8_t>(data).subspan(written));
      if (taken == 0) break;
      written += taken;
    }
    pair.Pump(1);
    UTP_IssueDeferredAcks(pair.a.context());
    UTP_IssueDeferredAcks(pair.b.context());
    pair.Advance(1);
    UTP_CheckTimeouts(pair.a.context());
    UTP_CheckTimeouts(pair.b.context());
    ASSERT_TRUE(pair.a.errors.empty());
  }
  ASSERT_EQ(pair.b.received.size(), total);
  EXPECT_TRUE(pair.b.received == data);
  EXPECT_EQ(pair.b.accepted.size(), 1u);
}

TEST(UtpTransfer, TenMegabytesThroughLossReorderAndDuplicates) {
  Transfer(10 << 20, {.drop = 0.01, .duplicate = 0.01, .reorder = 0.01}, 7);
}

TEST(UtpTransfer, CleanLink) { Transfer(1 << 20, {}, 3); }

}  // namespace
}  // namespace zuza
