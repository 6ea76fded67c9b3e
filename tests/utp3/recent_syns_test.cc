// The context's memory of the connection requests it accepted: what it
// matches and how many it keeps.

#include <gtest/gtest.h>

#include <cstdint>

#include "utp3/context_test_support.h"
#include "utp3/recent_syns.h"

namespace zuza {

namespace Utp3 {

namespace {

TEST(RecentSynsTest, MatchesAddressIdAndSequence) {
  RecentSyns recent;
  const SockAddr peer = Ipv4Address(0x0A000002, 2000);
  recent.Add(peer, 7, 100);
  recent.Add(peer, 7, 100);
  EXPECT_EQ(recent.size(), 1u);
  EXPECT_TRUE(recent.Contains(peer, 7, 100));
  EXPECT_FALSE(recent.Contains(peer, 8, 100));
  EXPECT_FALSE(recent.Contains(peer, 7, 101));
  EXPECT_FALSE(recent.Contains(Ipv4Address(0x0A000002, 2001), 7, 100));
  EXPECT_FALSE(recent.Contains(Ipv4Address(0x0A000003, 2000), 7, 100));
}

TEST(RecentSynsTest, KeepsTheLastOfItsLimitTheOldestGivingWay) {
  RecentSyns recent;
  const SockAddr peer = Ipv4Address(0x0A000002, 2000);
  for (uint32_t i = 0; i <= RecentSyns::kMaxEntries; ++i) recent.Add(peer, static_cast<uint16_t>(i), i);
  EXPECT_EQ(recent.size(), RecentSyns::kMaxEntries);
  EXPECT_FALSE(recent.Contains(peer, 0, 0));
  EXPECT_TRUE(recent.Contains(peer, 1, 1));
  EXPECT_TRUE(recent.Contains(peer, static_cast<uint16_t>(RecentSyns::kMaxEntries), RecentSyns::kMaxEntries));
}

// A listener marks each waiting Syn with its place in the service queue and
// forgets those the owner has taken, the places before the queue's head.
TEST(RecentSynsTest, ForgetsTheRequestsMarkedBeforeAPlace) {
  RecentSyns queued;
  const SockAddr peer = Ipv4Address(0x0A000002, 2000);
  queued.Add(peer, 1, 10, 5);
  queued.Add(peer, 2, 20, 6);
  queued.Add(peer, 3, 30, 9);
  queued.ForgetBefore(5);
  EXPECT_EQ(queued.size(), 3u);
  queued.ForgetBefore(7);
  EXPECT_FALSE(queued.Contains(peer, 1, 10));
  EXPECT_FALSE(queued.Contains(peer, 2, 20));
  EXPECT_TRUE(queued.Contains(peer, 3, 30));
  // A request forgotten may come again.
  queued.Add(peer, 1, 10, 12);
  EXPECT_TRUE(queued.Contains(peer, 1, 10));
  queued.ForgetBefore(13);
  EXPECT_EQ(queued.size(), 0u);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
