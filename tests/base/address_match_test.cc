#include "base/address_match.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/sockaddr.h"
#include "support/address_text.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

TEST(AddressMatch, IsAddressInList) {
  const struct {
    const char* address;
    const char* list;
    bool expected;
  } cases[] = {
      {"10.1.2.3", "", true},
      {"[2001:db8::1]", "", true},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3:8080", "10.1.2.3", true},  // the port is not compared
      {"10.1.2.3", "10.1.2.4", false},
      {"10.1.2.3", "192.168.0.0/16,10.0.0.0/255.0.0.0", true},
      {"10.1.2.3", "10.1.2.0/24", true},
      {"10.1.3.3", "10.1.2.0/24", false},
      {"10.1.2.3", "10.0.0.0/08", true},
      {"10.1.2.3", "10.1.2.3/255.255.255.255", true},
      {"10.1.2.3", "10.1.2.3/32", false},  // prefix lengths stop at 31
      {"10.1.2.3", "10.0.0.0/0", false},
      {"10.1.2.3", "10.0.0.0/", false},
      {"10.1.2.3", "10.0.0.0/x", false},
      {"10.1.2.3", "10.0.0.0/255.0.255.0", false},  // not contiguous
      {"10.1.2.3", "10.0.0.0/128.0.0.0", false},    // one bit is too short a mask
      {"10.1.2.3", "10.0.0.0/1", true},
      {"10.1.2.3", "0.0.0.0/1", false},
      {"10.1.2.3", "0.0.0.0/255.0.0.0", false},
      {"10.1.2.3", "host.local,,10.1.2.3", true},  // unreadable entries are skipped
      {"10.1.2.3", "10.0.0.0/33,10.1.2.3", true},
      {"10.1.2.3", "::1", false},
      {"10.1.2.3", "::ffff:10.1.2.3", false},
      {"[::1]:80", "::1", true},
      {"[::1]", "::1/128", true},  // a part after an IPv6 entry is ignored
      {"[::1]", "::1/anything", true},
      {"[fe80::1]", "fe80::2", false},
      {"[::1]", "127.0.0.0/8,0.0.0.0", false},
      {"[2001:db8::7]", "10.0.0.0/8,2001:db8::7", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAddressInList(Address(c.address), c.list), c.expected) << c.address << " in " << c.list;
  }
}

// A client on a dual-stack socket arrives as an IPv4-mapped IPv6 address:
// the IPv4 entries apply to it.
TEST(AddressMatch, MappedAddressMatchesIPv4Entries) {
  const uint8_t mapped[18] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3, 0x1F, 0x90};
  SockAddr address;
  ASSERT_TRUE(address.SetCompact(mapped, sizeof mapped));
  ASSERT_EQ(address.family, SockAddr::kFamilyIPv6);
  EXPECT_TRUE(IsAddressInList(address, "10.0.0.0/8"));
  EXPECT_FALSE(IsAddressInList(address, "192.168.0.0/16"));
}

TEST(AddressMatch, IsValidNetmask) {
  const struct {
    uint32_t mask;
    bool expected;
  } cases[] = {
      {0xFFFFFFFF, true},  {0xFFFFFFFE, true},  {0xFFFFFF00, true},  {0xC0000000, true},
      {0x80000000, false}, {0x00000000, false}, {0xFF00FF00, false}, {0x7FFFFFFF, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidNetmask(c.mask), c.expected) << std::hex << c.mask;
}

TEST(AddressMatch, PrefixLengthMask) {
  const struct {
    const char* text;
    std::optional<uint32_t> expected;
  } cases[] = {
      {"1", 0x80000000},    {"24", 0xFFFFFF00},   {"31", 0xFFFFFFFE},
      {"008", 0xFF000000},  {"0", std::nullopt},  {"32", std::nullopt},
      {"", std::nullopt},   {"8x", std::nullopt}, {" 8", std::nullopt},
      {"+8", std::nullopt}, {"-8", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PrefixLengthMask(c.text), c.expected) << c.text;
}

TEST(AddressMatch, ParseHostPort) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
    bool asserts;
  };
  const Case cases[] = {
      {"[fe80::1]:6881", "fe80::1", 6881, false},
      {"[::1]", "::1", 0, false},
      {"fe80::1", "fe80:", 1, false},  // a bare IPv6 literal splits at its last colon
      {"host.example:80", "host.example", 80, false},
      {"host:99999", "host", 34463, false},  // low 16 bits
      {"host:0x50", "host", 80, false},
      {"host:010", "host", 8, false},
      {"host:http", "host", 0, false},
      {"host:", "host", 0, false},
      {"host", "host", 0, false},
      {"", "", 0, false},
      {"[2001:db8::1]:20", "2001:db8::1", 20, false},
      {"[::1]x:5", "::1", 5, true},
      {"]:7", "", 7, false},
  };
  for (const Case& c : cases) {
    CaptureLog log;
    HostPort parsed = ParseHostPort(c.text);
    EXPECT_EQ(parsed.host, c.host) << c.text;
    EXPECT_EQ(parsed.port, c.port) << c.text;
    EXPECT_EQ(log.Contains("assert failed"), c.asserts) << c.text;
  }
}

}  // namespace

}  // namespace zuza
