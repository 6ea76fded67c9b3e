// Whether the second-generation context has work its owner must serve with
// frequent passes: an idle connected pair has none (its owner may sleep;
// the accepting side waits for the first data with nothing armed), while a
// handshake, data queued or in flight and a close have some until they are
// done, and a failed socket has none.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "utp2/utp2.h"
#include "utp2/utp2_harness.h"
#include "utp2/utp2_socket.h"

namespace zuza {
namespace {

// Steps the pair in 1 ms steps until neither side has work; the steps taken,
// or -1 when work remained after the bound.
int StepsUntilIdle(Utp2Pair& pair, int bound = 20000) {
  for (int step = 0; step < bound; ++step) {
    if (!UTP2_HasWork(pair.a.context()) && !UTP2_HasWork(pair.b.context())) return step;
    pair.Step(1000);
  }
  return -1;
}

TEST(Utp2HasWork, FollowsAConnectionFromHandshakeThroughDataToClose) {
  Utp2Pair pair(7);
  EXPECT_FALSE(UTP2_HasWork(pair.a.context()));
  EXPECT_FALSE(UTP2_HasWork(nullptr));

  UTP2Socket* socket = pair.a.Connect(pair.b.self());
  EXPECT_TRUE(UTP2_HasWork(pair.a.context()));  // the SYN waits for its answer
  for (int i = 0; i < 20000 && socket->state != Utp2SocketState::CONNECTED; ++i) pair.Step(1000);
  ASSERT_EQ(socket->state, Utp2SocketState::CONNECTED);
  ASSERT_GE(StepsUntilIdle(pair), 0) << "a connected pair never went idle";

  // Idle: a long silence arms nothing, and the context still holds both sockets.
  for (int i = 0; i < 100; ++i) pair.Step(100000);
  EXPECT_FALSE(UTP2_HasWork(pair.a.context()));
  EXPECT_FALSE(UTP2_HasWork(pair.b.context()));
  EXPECT_EQ(UTP2_CheckTimeouts(pair.a.context()), 1u);

  const std::vector<uint8_t> data = Utp2Pattern(200 * 1390);
  size_t written = UTP2_Write(socket, data);
  EXPECT_TRUE(UTP2_HasWork(pair.a.context()));
  for (int step = 0; step < 40000 && pair.b.received.size() < data.size(); ++step) {
    if (written < data.size()) written += UTP2_Write(socket, std::span<const uint8_t>(data).subspan(written));
    pair.Step(1000);
    // Until the data is all acknowledged the sender keeps its work.
    ASSERT_TRUE(UTP2_HasWork(pair.a.context()) || pair.b.received.size() == data.size()) << step;
  }
  ASSERT_EQ(pair.b.received.size(), data.size());
  EXPECT_GE(StepsUntilIdle(pair), 0) << "the pair kept work after the data was acknowledged";

  UTP2_Close(socket);
  EXPECT_TRUE(UTP2_HasWork(pair.a.context()));  // the FIN and the socket's removal
}

TEST_F(Utp2PeerTest, AFailedSocketHasNoWork) {
  Connect();
  const std::vector<uint8_t> data(100, 7);
  ASSERT_EQ(UTP2_Write(socket, data), data.size());
  EXPECT_TRUE(UTP2_HasWork(engine.context()));
  // The peer falls silent: the data is retried until the connection fails.
  for (int step = 0; step < 20000 && engine.errors.empty(); ++step) Run(10);
  ASSERT_FALSE(engine.errors.empty());
  EXPECT_EQ(socket->state, Utp2SocketState::RESET);
  EXPECT_FALSE(UTP2_HasWork(engine.context()));
}

}  // namespace
}  // namespace zuza
