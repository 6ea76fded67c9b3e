// Whether the first-generation context has work its owner must serve with
// frequent passes: an idle connected socket has none (its keep-alive is due
// only after tens of seconds), while a handshake, data in flight, an owed
// acknowledgement, a zero window and a close have some until they are done.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "utp/utp.h"
#include "utp/utp_peer_fixture.h"

namespace zuza {
namespace {

using UtpHasWorkTest = UtpPeerTest;

TEST_F(UtpHasWorkTest, FollowsAConnectionFromHandshakeThroughDataToClose) {
  EXPECT_FALSE(UTP_HasWork(engine.context()));
  EXPECT_FALSE(UTP_HasWork(nullptr));
  socket = engine.Connect(peer);
  EXPECT_TRUE(UTP_HasWork(engine.context()));  // the SYN waits for its answer
  const UtpHeader syn = HeaderOf(engine.sent.back().bytes);
  next_seq = 5000;
  Send(UtpPacketType::ST_STATE, next_seq, {}, {}, syn.seq_nr);
  ASSERT_EQ(socket->state, UtpSocketState::CONNECTED);
  EXPECT_FALSE(UTP_HasWork(engine.context()));

  // Idle through a keep-alive: it is sent, and leaves no work behind.
  const size_t sent_before = engine.sent.size();
  Run(31000);
  EXPECT_GT(engine.sent.size(), sent_before);
  EXPECT_FALSE(UTP_HasWork(engine.context()));
  EXPECT_EQ(engine.CheckTimeouts(), 1u);  // the socket still counts as one

  const std::vector<uint8_t> data(100, 7);
  ASSERT_EQ(UTP_Write(socket, data), data.size());
  EXPECT_TRUE(UTP_HasWork(engine.context()));  // in flight
  Send(UtpPacketType::ST_STATE, next_seq);
  EXPECT_FALSE(UTP_HasWork(engine.context()));

  // The peer's data: an acknowledgement is owed until the deferred ones go.
  const uint8_t payload[] = {'h', 'i'};
  Send(UtpPacketType::ST_DATA, next_seq++, payload);
  EXPECT_TRUE(UTP_HasWork(engine.context()));
  UTP_IssueDeferredAcks(engine.context());
  EXPECT_FALSE(UTP_HasWork(engine.context()));

  // A zero window: the probe is timed.
  Send(UtpPacketType::ST_STATE, next_seq, {}, {}, std::nullopt, 0);
  EXPECT_TRUE(UTP_HasWork(engine.context()));
  Send(UtpPacketType::ST_STATE, next_seq);
  EXPECT_FALSE(UTP_HasWork(engine.context()));

  UTP_Close(socket);
  EXPECT_TRUE(UTP_HasWork(engine.context()));  // the FIN
}

TEST_F(UtpHasWorkTest, AFailedSocketHasNoWorkButResetInformationStillCounts) {
  socket = engine.Connect(peer);
  for (int step = 0; step < 400 && engine.errors.empty(); ++step) Run(100);
  ASSERT_EQ(engine.errors, std::vector<UtpError>{UtpError::UTP_ETIMEDOUT});
  ASSERT_EQ(socket->state, UtpSocketState::RESET);
  EXPECT_FALSE(UTP_HasWork(engine.context()));
  EXPECT_GE(engine.CheckTimeouts(), 1u);
}

}  // namespace
}  // namespace zuza
