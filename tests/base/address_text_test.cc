#include "base/address_text.h"

#include <gtest/gtest.h>

#include "support/capture_log.h"

namespace zuza {

namespace {

TEST(ParseIPv4, AcceptanceTable) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"192.168.1.10", true, 0xC0A8010A},
      {"0.0.0.0", true, 0},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"1.2.3", false, 0xFFFFFFFF},
      {"1.2.3.256", false, 0xFFFFFFFF},
      {"1.2.3.4x", false, 0xFFFFFFFF},
      {"1.2.3.4.", false, 0xFFFFFFFF},
      {"1..2.3", false, 0xFFFFFFFF},  // an empty number
      {"1.2.3.", false, 0xFFFFFFFF},
      {"", false, 0xFFFFFFFF},
      {"::1", false, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    bool ok = !c.ok;
    EXPECT_EQ(ParseIPv4(c.text, &ok), c.value) << c.text;
    EXPECT_EQ(ok, c.ok) << c.text;
  }
  CaptureLog log;
  EXPECT_EQ(ParseIPv4(nullptr), 0xFFFFFFFF);
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(ParseIPv6, ValidAndInvalid) {
  bool ok = false;
  auto bytes = ParseIPv6("::1", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(bytes[15], 1);
  bytes = ParseIPv6("2001:db8::ff00:42:8329", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(bytes[0], 0x20);
  EXPECT_EQ(bytes[1], 0x01);
  EXPECT_EQ(bytes[15], 0x29);
  for (const char* bad : {"1.2.3.4", "::g", "", "[::1]"}) {
    bytes = ParseIPv6(bad, &ok);
    EXPECT_FALSE(ok) << bad;
    EXPECT_EQ(bytes, (std::array<uint8_t, 16>{})) << bad;
  }
  ParseIPv6(nullptr, &ok);
  EXPECT_FALSE(ok);
}

TEST(ParseHostAndPort, Table) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  } cases[] = {
      {"example:8080", "example", 8080},
      {"host:", "host", 0},
      {"::1", "1", 0},  // empty pieces are dropped
      {"[::1]:80", "", 0},
      {"h:abc", "h", 0},
      {"h", "h", 0},
      {"", "", 0},
      {":9", "9", 0},
  };
  for (const Case& c : cases) {
    HostAndPort result = ParseHostAndPort(c.text);
    EXPECT_EQ(result.host, c.host) << c.text;
    EXPECT_EQ(result.port, c.port) << c.text;
  }
}

}  // namespace

}  // namespace zuza
