// A long stream on the fake clock through a link that drops, reorders and
// duplicates: every byte arrives, once and in order.
#include <gtest/gtest.h>

#include <vector>

#include "utp2_harness.h"

namespace zuza {
namespace {

TEST(Utp2Delivery, TenMegabytesThroughLossReorderingAndDuplicatesArriveIntact) {
  Utp2Pair pair(41, {.drop = 0.01, .duplicate = 0.01, .reorder = 0.01});
  UTP2Socket* socket = pair.Connect();
  const std::vector<uint8_t> data = Utp2Pattern(10 << 20);
  size_t written = 0;
  for (int step = 0; step < 600000 && pair.b.received.size() < data.size(); ++step) {
    if (written < data.size() && socket->state == Utp2SocketState::CONNECTED) {
      written += UTP2_Write(socket, std::span<const uint8_t>(data).subspan(written));
    }
    pair.Step(1000);
  }
  ASSERT_EQ(pair.b.received.size(), data.size());
  EXPECT_TRUE(pair.b.received == data);
  EXPECT_TRUE(pair.a.errors.empty());
  EXPECT_TRUE(pair.b.errors.empty());
  // The link did its damage, and the sender repaired it.
  EXPECT_GT(pair.link.counts().dropped, 0u);
  EXPECT_GT(pair.link.counts().duplicated, 0u);
  EXPECT_GT(pair.link.counts().reordered, 0u);
  EXPECT_GT(socket->stats.rexmit, 0u);
  EXPECT_GT(pair.b.accepted.at(0)->stats.nduprecv, 0u);
}

}  // namespace
}  // namespace zuza
