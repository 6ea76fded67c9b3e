#include <gtest/gtest.h>

#include "utp/utp_peer_fixture.h"

namespace zuza {
namespace {

using UtpTimerTest = UtpPeerTest;

TEST_F(UtpTimerTest, ConnectToSilentPeerRetriesFiveTimesThenTimesOut) {
  uint64_t start = engine.now_ms();
  socket = engine.Connect(peer);
  engine.CheckTimeouts();  // passes every 500 ms from here
  uint64_t failed_at = 0;
  for (int step = 0; step < 400 && failed_at == 0; ++step) {
    engine.AdvanceMs(100);
    engine.CheckTimeouts();
    if (!engine.errors.empty()) failed_at = engine.now_ms() - start;
  }
  std::vector<uint64_t> syn_times;
  for (const SentDatagram& datagram : SentOfType(UtpPacketType::ST_SYN)) syn_times.push_back(datagram.at_ms - start);
  EXPECT_EQ(syn_times, (std::vector<uint64_t>{0, 3000, 6000, 9000, 12000}));
  ASSERT_EQ(engine.errors, std::vector<UtpError>{UtpError::UTP_ETIMEDOUT});
  EXPECT_GE(failed_at, 15000u);
  EXPECT_LT(failed_at, 15600u);
  EXPECT_EQ(socket->state, UtpSocketState::RESET);
}

TEST_F(UtpTimerTest, SilentPeerDoublesTheTimeoutAndFailsAtTheFifth) {
  Connect();
  const std::vector<uint8_t> data(100, 7);
  ASSERT_EQ(UTP_Write(socket, data), data.size());
  std::vector<uint64_t> data_times;
  for (int step = 0; step < 10000 && engine.errors.empty(); ++step) {
    engine.AdvanceMs(10);
    UTP_CheckTimeouts(engine.context());
  }
  for (const SentDatagram& datagram : SentOfType(UtpPacketType::ST_DATA)) data_times.push_back(datagram.at_ms);
  ASSERT_EQ(data_times.size(), 5u);
  for (size_t i = 2; i < data_times.size(); ++i) {
    uint64_t gap = data_times[i] - data_times[i - 1];
    uint64_t previous = data_times[i - 1] - data_times[i - 2];
    EXPECT_NEAR(static_cast<double>(gap), 2.0 * static_cast<double>(previous), 520) << i;
  }
  EXPECT_EQ(engine.errors, std::vector<UtpError>{UtpError::UTP_ETIMEDOUT});
  EXPECT_EQ(socket->state, UtpSocketState::RESET);
}

TEST_F(UtpTimerTest, SynWithoutAcceptHandlerIsConsumedUnanswered) {
  EXPECT_EQ(engine.Receive(MakeDatagram({.type = UtpPacketType::ST_SYN, .connection_id = 5, .seq_nr = 9}), peer), 1);
  EXPECT_TRUE(engine.sent.empty());
  EXPECT_EQ(engine.CheckTimeouts(), 0u);
}

TEST_F(UtpTimerTest, AcceptedConnectionBecomesConnectedWithItsFirstData) {
  Accept();
  const uint8_t payload[] = {'h', 'i'};
  EXPECT_EQ(Send(UtpPacketType::ST_DATA, next_seq, payload), 1);
  EXPECT_EQ(socket->state, UtpSocketState::CONNECTED);
  EXPECT_EQ(engine.received, (std::vector<uint8_t>{'h', 'i'}));
  Run(10000);
  EXPECT_EQ(engine.CheckTimeouts(), 1u);
  EXPECT_TRUE(engine.errors.empty());
}

TEST_F(UtpTimerTest, ResetInformationIsBoundedAndRefreshedByRepeats) {
  for (int i = 0; i < 1002; ++i) {
    engine.AdvanceMs(9);
    EXPECT_EQ(engine.Receive(MakeDatagram({.type = UtpPacketType::ST_DATA,
                                           .connection_id = static_cast<uint16_t>(i),
                                           .seq_nr = static_cast<uint16_t>(i * 3)}),
                             peer),
              1);
  }
  EXPECT_EQ(SentOfType(UtpPacketType::ST_RESET).size(), 1001u);
  // A repeat of the first: no reply, its entry lives on.
  engine.AdvanceMs(2000);
  engine.Receive(MakeDatagram({.type = UtpPacketType::ST_DATA, .connection_id = 0, .seq_nr = 0}), peer);
  EXPECT_EQ(engine.sent.size(), 1001u);
  // Entries are dropped 10 s after they were last seen; the refreshed one stays.
  engine.AdvanceMs(9000);
  EXPECT_EQ(engine.CheckTimeouts(), 1u);
  engine.AdvanceMs(1100);
  EXPECT_EQ(engine.CheckTimeouts(), 0u);
}

TEST_F(UtpTimerTest, CloseWhileConnectingFreesTheSocketSoon) {
  socket = engine.Connect(peer);
  engine.CheckTimeouts();
  engine.AdvanceMs(100);
  UTP_Close(socket);
  EXPECT_EQ(socket->state, UtpSocketState::DESTROY_DELAY);
  engine.AdvanceMs(60 + 500);
  EXPECT_EQ(engine.CheckTimeouts(), 0u);
  EXPECT_TRUE(engine.states.empty());  // callbacks ended with the close
}

TEST_F(UtpTimerTest, KeepAliveRepeatsThePreviousAcknowledgement) {
  Connect();
  size_t sent = engine.sent.size();
  Run(28800);
  EXPECT_EQ(engine.sent.size(), sent);
  Run(500);
  ASSERT_EQ(engine.sent.size(), sent + 1);
  UtpHeader keep_alive = HeaderOf(engine.sent.back().bytes);
  EXPECT_EQ(keep_alive.type, UtpPacketType::ST_STATE);
  EXPECT_EQ(keep_alive.ack_nr, static_cast<uint16_t>(socket->ack_nr - 1));
}

TEST_F(UtpTimerTest, ZeroWindowSilencesUntilTheProbeWindow) {
  Connect();
  Send(UtpPacketType::ST_STATE, next_seq, {}, {}, std::nullopt, 0);
  EXPECT_EQ(socket->max_window_user, 0u);
  size_t sent = engine.sent.size();
  const std::vector<uint8_t> data(3000, 1);
  EXPECT_EQ(UTP_Write(socket, data), 0u);
  EXPECT_EQ(socket->state, UtpSocketState::CONNECTED_FULL);
  Run(14900);
  EXPECT_EQ(engine.sent.size(), sent);
  Run(200);
  EXPECT_EQ(socket->max_window_user, 1435u);
  EXPECT_EQ(socket->state, UtpSocketState::CONNECTED);
  EXPECT_EQ(engine.states.back(), UtpStateEvent::UTP_STATE_WRITABLE);
}

TEST_F(UtpTimerTest, ResetEndsTheConnectionWithTheRightError) {
  socket = engine.Connect(peer);
  engine.Receive(MakeDatagram({.type = UtpPacketType::ST_RESET, .connection_id = static_cast<uint16_t>(socket->conn_id_send)}), peer);
  EXPECT_EQ(socket->state, UtpSocketState::RESET);
  EXPECT_EQ(engine.errors, std::vector<UtpError>{UtpError::UTP_ECONNREFUSED});
  UTP_Close(socket);
  engine.AdvanceMs(600);
  EXPECT_EQ(engine.CheckTimeouts(), 0u);
}

}  // namespace
}  // namespace zuza
