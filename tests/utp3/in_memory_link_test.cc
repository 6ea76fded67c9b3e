#include "support/in_memory_link.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zuza {

namespace {

using Link = InMemoryLink<int>;

std::vector<uint8_t> Numbered(uint32_t number) {
  return {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
          static_cast<uint8_t>(number >> 16)};
}

uint32_t NumberOf(const std::vector<uint8_t>& bytes) {
  return bytes[0] | static_cast<uint32_t>(bytes[1]) << 8 | static_cast<uint32_t>(bytes[2]) << 16;
}

// Sends count numbered datagrams in rounds of ten and collects what arrives.
std::vector<uint32_t> RunRounds(Link& link, uint32_t count) {
  std::vector<uint32_t> arrived;
  for (uint32_t number = 0; number < count || link.in_flight() != 0;) {
    for (int i = 0; i < 10 && number < count; ++i, ++number) link.Send(1, 2, Numbered(number));
    for (const Link::Datagram& datagram : link.Deliver()) {
      EXPECT_EQ(datagram.source, 1);
      EXPECT_EQ(datagram.destination, 2);
      arrived.push_back(NumberOf(datagram.bytes));
    }
  }
  return arrived;
}

TEST(InMemoryLinkTest, AFaultlessLinkDeliversEverythingInOrderOnDemand) {
  Link link(1, {});
  link.Send(1, 2, Numbered(7));
  link.Send(2, 1, Numbered(8));
  EXPECT_EQ(link.in_flight(), 2u);
  const std::vector<Link::Datagram> due = link.Deliver();
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(NumberOf(due[0].bytes), 7u);
  EXPECT_EQ(due[1].source, 2);
  EXPECT_EQ(due[1].destination, 1);
  EXPECT_TRUE(link.Deliver().empty());
  EXPECT_EQ(RunRounds(link, 100).size(), 100u);
}

TEST(InMemoryLinkTest, FaultsComeAtTheirRatesAndTheSameSeedRepeatsARun) {
  const Link::Faults faults{0.02, 0.02, 0.02};
  Link link(42, faults);
  const std::vector<uint32_t> arrived = RunRounds(link, 20000);
  const Link::Counts& counts = link.counts();
  EXPECT_EQ(counts.sent, 20000u);
  for (uint64_t count : {counts.dropped, counts.duplicated, counts.reordered}) {
    EXPECT_GT(count, 300u);
    EXPECT_LT(count, 500u);
  }
  EXPECT_EQ(arrived.size(), counts.sent - counts.dropped + counts.duplicated);
  uint64_t overtaken = 0;
  for (size_t i = 1; i < arrived.size(); ++i) overtaken += arrived[i] < arrived[i - 1];
  EXPECT_GT(overtaken, 0u);

  Link again(42, faults);
  EXPECT_EQ(RunRounds(again, 20000), arrived);
  Link other(43, faults);
  EXPECT_NE(RunRounds(other, 20000), arrived);
}

}  // namespace

}  // namespace zuza
