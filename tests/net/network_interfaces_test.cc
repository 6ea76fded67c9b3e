#include "net/network_interfaces.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(InterfaceRanges, IPv4RangesAnywhereInTheText) {
  std::vector<IPv4RangeEntry> ranges =
      ParseIPv4Ranges("10.0.0.0/8, 192.168.1.0/24 and 300.1.1.1/8;1.2.3.4/0");
  ASSERT_EQ(ranges.size(), 3u);  // 300.1.1.1 does not convert and is skipped
  EXPECT_EQ(ranges[0].address, 0x0A000000u);
  EXPECT_EQ(ranges[0].prefix_length, 8);
  EXPECT_EQ(ranges[1].address, 0xC0A80100u);
  EXPECT_EQ(ranges[1].prefix_length, 24);
  EXPECT_EQ(ranges[2].address, 0x01020304u);
  EXPECT_EQ(ranges[2].prefix_length, 0);

  EXPECT_TRUE(ParseIPv4Ranges("eth0").empty());
  EXPECT_TRUE(ParseIPv4Ranges("10.0.0.0").empty());
  EXPECT_TRUE(ParseIPv4Ranges("").empty());
  EXPECT_TRUE(ParseIPv4Ranges(nullptr).empty());
  // Two prefix digits at most: the third is left over.
  ASSERT_EQ(ParseIPv4Ranges("10.0.0.0/333").size(), 1u);
  EXPECT_EQ(ParseIPv4Ranges("10.0.0.0/333")[0].prefix_length, 33);
}

TEST(InterfaceRanges, IPv6RangesInBrackets) {
  std::vector<IPv6RangeEntry> ranges =
      ParseIPv6Ranges("[fd00::]/48,[fe80::1]/10 [::ffff:1.2.3.4]/96 fd00::/8");
  ASSERT_EQ(ranges.size(), 3u);
  const uint8_t fd00[16] = {0xfd, 0x00};
  EXPECT_EQ(memcmp(ranges[0].address, fd00, 16), 0);
  EXPECT_EQ(ranges[0].prefix_length, 48);
  EXPECT_EQ(ranges[1].address[0], 0xfe);
  EXPECT_EQ(ranges[1].address[15], 0x01);
  EXPECT_EQ(ranges[1].prefix_length, 10);
  const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4};
  EXPECT_EQ(memcmp(ranges[2].address, mapped, 16), 0);
  EXPECT_EQ(ranges[2].prefix_length, 96);

  EXPECT_TRUE(ParseIPv6Ranges("[fe80::]").empty());
  EXPECT_TRUE(ParseIPv6Ranges("[nonsense]/64").empty());
  EXPECT_TRUE(ParseIPv6Ranges(nullptr).empty());
}

TEST(InterfaceRanges, ValidateBindInterface) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"192.168.0.0/24", 0},
      {"eth0", 0},
      {"00:11:22:33:44:55", 0},
      {"[fe80::]/10", 0},
      {"10.0.0.0/32", 0},
      {"[::]/128", 0},
      {"10.0.0.0/33", 4},
      {"eth0 10.0.0.0/8, 10.1.0.0/40", 4},
      {"[::]/129", 4},
      {"300.1.1.1/8", 0},  // skipped as unconvertible, so nothing to refuse
      {"", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidateBindInterface(c.text), c.expected) << (c.text ? c.text : "(null)");
  }
}

TEST(InterfaceRanges, LongTextsAreSearchedWhole) {
  std::string text(100000, 'x');
  text += " 10.0.0.0/40";
  EXPECT_EQ(ValidateBindInterface(text.c_str()), 4);
}

}  // namespace
