#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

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

// Recovery from a resend that was lost too. The peer's acknowledgement
// tells, through its timestamp and the delay it echoes, when we sent the
// newest datagram it had: a resend still missing after a later datagram
// arrived is lost again; with nothing leaving after a resend, the newest
// packets not sent since go again, two at most, so that answers come.
class UtpLostResendTest : public UtpPeerTest {
 protected:
  // Forty packets in flight; the peer lacks the first and has the thirty
  // its selective acknowledgement can name, the rest being on the way.
  void ResendTheFirst() {
    Connect();
    socket->max_window = 100000;
    std::vector<uint8_t> data(40 * socket->PacketPayload(), 3);
    ASSERT_EQ(UTP_Write(socket, data), data.size());
    s0 = HeaderOf(SentOfType(UtpPacketType::ST_DATA)[0].bytes).seq_nr;
    engine.AdvanceMs(1);
    const size_t sent = engine.sent.size();
    Acknowledge(std::nullopt);
    ASSERT_EQ(Resent(sent), std::vector<uint16_t>{s0});
    resent_at = static_cast<uint32_t>(engine.now_ms() * 1000);
    engine.AdvanceMs(1);
  }

  // The peer's duplicate acknowledgement with the thirty after the first
  // set; made when it had the datagram we sent at sent_us.
  void Acknowledge(std::optional<uint32_t> sent_us) {
    const uint8_t sack[] = {0, 4, 0xff, 0xff, 0xff, 0x3f};
    constexpr uint32_t kPeerClock = 7000000;
    UtpHeader header{.type = UtpPacketType::ST_STATE,
                     .extension = UtpExtension::selective_ack,
                     .connection_id = static_cast<uint16_t>(socket->conn_id_recv),
                     .timestamp = sent_us ? kPeerClock : 0,
                     .timestamp_difference = sent_us ? kPeerClock - *sent_us : 0,
                     .window = 1 << 20,
                     .seq_nr = next_seq,
                     .ack_nr = static_cast<uint16_t>(s0 - 1)};
    engine.Receive(MakeDatagram(header, sack), peer);
  }

  std::vector<uint16_t> Resent(size_t from) const {
    std::vector<uint16_t> seqs;
    for (size_t i = from; i < engine.sent.size(); ++i) {
      const UtpHeader header = HeaderOf(engine.sent[i].bytes);
      if (header.type == UtpPacketType::ST_DATA) seqs.push_back(header.seq_nr);
    }
    return seqs;
  }

  uint16_t s0 = 0;
  uint32_t resent_at = 0;
};

TEST_F(UtpLostResendTest, AResendStillMissingAfterALaterDatagramArrivedGoesAgain) {
  ResendTheFirst();
  // The newest datagram the peer had left before the resend: no verdict,
  // but nothing has left since, so a probe goes.
  size_t sent = engine.sent.size();
  Acknowledge(resent_at - 10);
  EXPECT_EQ(Resent(sent), std::vector<uint16_t>{static_cast<uint16_t>(s0 + 39)});
  // It had one sent after the resend: the resend was lost.
  engine.AdvanceMs(1);
  sent = engine.sent.size();
  Acknowledge(resent_at + 10);
  ASSERT_FALSE(Resent(sent).empty());
  EXPECT_EQ(Resent(sent)[0], s0);
  EXPECT_EQ(socket->outbuf.Get(s0)->transmissions, 3u);
}

TEST_F(UtpLostResendTest, WithNothingLeavingAfterAResendTheNewestTwoGoAgain) {
  ResendTheFirst();
  std::vector<uint16_t> probes;
  for (int i = 0; i < 4; ++i) {
    const size_t sent = engine.sent.size();
    Acknowledge(std::nullopt);
    for (uint16_t seq : Resent(sent)) probes.push_back(seq);
    engine.AdvanceMs(1);
  }
  EXPECT_EQ(probes, (std::vector<uint16_t>{static_cast<uint16_t>(s0 + 39), static_cast<uint16_t>(s0 + 38)}));
  EXPECT_EQ(socket->outbuf.Get(s0)->transmissions, 2u);
}

// While packets are missing the receiver answers every arrival at once, a
// repeat of one it holds too: the sender's recovery runs on these answers,
// and one answer for a whole batch, if lost, would leave it nothing but
// its timeout. With nothing missing, answers wait for the batch's end.
TEST_F(UtpDeliveryTest, WhilePacketsAreMissingEveryArrivalIsAnsweredAtOnce) {
  Connect();
  const uint8_t payload[] = {5};
  size_t sent = engine.sent.size();
  Send(UtpPacketType::ST_DATA, static_cast<uint16_t>(next_seq + 1), payload);
  ASSERT_EQ(engine.sent.size(), sent + 1);
  UtpHeader ack = HeaderOf(engine.sent.back().bytes);
  EXPECT_EQ(ack.type, UtpPacketType::ST_STATE);
  EXPECT_EQ(ack.extension, UtpExtension::selective_ack);
  Send(UtpPacketType::ST_DATA, static_cast<uint16_t>(next_seq + 1), payload);
  EXPECT_EQ(engine.sent.size(), sent + 2);
  Send(UtpPacketType::ST_DATA, static_cast<uint16_t>(next_seq + 3), payload);
  EXPECT_EQ(engine.sent.size(), sent + 3);
  // The first gap fills; one remains.
  Send(UtpPacketType::ST_DATA, next_seq, payload);
  EXPECT_EQ(engine.sent.size(), sent + 4);
  EXPECT_EQ(HeaderOf(engine.sent.back().bytes).ack_nr, static_cast<uint16_t>(next_seq + 1));
  // The last gap fills: nothing missing, the answer waits.
  Send(UtpPacketType::ST_DATA, static_cast<uint16_t>(next_seq + 2), payload);
  EXPECT_EQ(engine.sent.size(), sent + 4);
  size_t pending = 0;
  UTP_IssueDeferredAcks(engine.context(), &pending);
  EXPECT_EQ(pending, 1u);
  EXPECT_EQ(HeaderOf(engine.sent.back().bytes).ack_nr, static_cast<uint16_t>(next_seq + 3));
  EXPECT_EQ(engine.received.size(), 4u);
}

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

struct TransferFigures {
  uint64_t elapsed_ms = 0;
  uint64_t resends = 0;
  // Retransmission timeouts the sender took.
  uint64_t timeouts = 0;
};

// Both ends over a lossy link on a fake clock: every byte arrives in order.
// With one_way_us, each step's datagrams arrive that much later than they
// left (the step then lasts twice as long); without, in the same instant.
TransferFigures Transfer(size_t total, InMemoryLink<UtpAddress>::Faults faults, uint64_t seed,
                         uint64_t one_way_us = 0) {
  TransferFigures figures;
  UtpPair pair(seed, faults);
  UTP_SetContextOption(pair.a.context(), UTP_LOG_NORMAL, 1);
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
    if (one_way_us == 0) {
      pair.Pump(1);
      UTP_IssueDeferredAcks(pair.a.context());
      UTP_IssueDeferredAcks(pair.b.context());
      pair.Advance(1);
    } else {
      pair.Cross(one_way_us);
      pair.Cross(one_way_us);
    }
    UTP_CheckTimeouts(pair.a.context());
    UTP_CheckTimeouts(pair.b.context());
    EXPECT_TRUE(pair.a.errors.empty());
    if (!pair.a.errors.empty()) return figures;
    figures.elapsed_ms = (static_cast<uint64_t>(step) + 1) * (one_way_us == 0 ? 1000 : 2 * one_way_us) / 1000;
  }
  EXPECT_EQ(pair.b.received.size(), total);
  EXPECT_TRUE(pair.b.received == data);
  EXPECT_EQ(pair.b.accepted.size(), 1u);
  figures.resends = UTP_GetStats(sender)->rexmit;
  figures.timeouts = static_cast<uint64_t>(std::count_if(pair.a.log.begin(), pair.a.log.end(), [](const std::string& line) {
    return line.find("Packet timeout. Resend.") != std::string::npos;
  }));
  return figures;
}

TEST(UtpTransfer, TenMegabytesThroughLossReorderAndDuplicates) {
  Transfer(10 << 20, {.drop = 0.01, .duplicate = 0.01, .reorder = 0.01}, 7);
}

TEST(UtpTransfer, CleanLink) { Transfer(1 << 20, {}, 3); }

// At 5 % loss the resends lost too are found from the acknowledgements,
// so the stream waits for the retransmission timeout (a second or more
// each time) only where nothing can tell, as for a lost handshake: a few
// times in 4 MiB where it had been some forty, over a minute in all.
TEST(UtpTransfer, FivePercentLossIsRecoveredWithoutWaitingForTimeouts) {
  for (uint64_t seed : {21, 22, 23}) {
    SCOPED_TRACE(seed);
    const TransferFigures figures = Transfer(4 << 20, {.drop = 0.05}, seed, 500);
    EXPECT_GT(figures.resends, 0u);
    EXPECT_LE(figures.timeouts, 3u) << figures.elapsed_ms << " ms, " << figures.resends << " resends";
    EXPECT_LT(figures.elapsed_ms, 10000u);
  }
}

}  // namespace
}  // namespace zuza
