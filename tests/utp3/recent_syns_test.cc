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

}  // namespace

}  // namespace Utp3

}  // namespace zuza
