#include <gtest/gtest.h>

#include <string>

#include "base/sockaddr.h"
#include "base/strfmt.h"

namespace zuza {

namespace {

struct SockAddrCase {
  const char* text;
  bool ok;
  uint8_t family;
  const char* printed;  // %A of the result
};

TEST(SockAddrParse, AcceptsNumericFormsOnly) {
  const SockAddrCase cases[] = {
      {"[::1]:443", true, SockAddr::kFamilyIPv6, "[::1]:443"},
      {"[::ffff:10.0.0.1]:80", true, SockAddr::kFamilyIPv4, "10.0.0.1:80"},
      {"10.0.0.1", true, SockAddr::kFamilyIPv4, "10.0.0.1:0"},
      {"fe80::1", true, SockAddr::kFamilyIPv6, "[fe80::1]:0"},
      {"192.0.2.7:8080", true, SockAddr::kFamilyIPv4, "192.0.2.7:8080"},
      {"[2001:db8::5]", true, SockAddr::kFamilyIPv6, "[2001:db8::5]:0"},
      {"::ffff:192.0.2.1", true, SockAddr::kFamilyIPv4, "192.0.2.1:0"},
      {"FF08::0F:5F:1C:6F", true, SockAddr::kFamilyIPv6, "[ff08::f:5f:1c:6f]:0"},
      {"192.0.2.7:65535", true, SockAddr::kFamilyIPv4, "192.0.2.7:65535"},
      // The port is read as far as it is a number.
      {"192.0.2.7:", true, SockAddr::kFamilyIPv4, "192.0.2.7:0"},
      {"192.0.2.7:http", true, SockAddr::kFamilyIPv4, "192.0.2.7:0"},
      {"192.0.2.7:80x", true, SockAddr::kFamilyIPv4, "192.0.2.7:80"},
      {"[::1]:", true, SockAddr::kFamilyIPv6, "[::1]:0"},
      // Host names, broken brackets and broken addresses.
      {"example.net:80", false, SockAddr::kFamilyIPv4, "0.0.0.0:0"},
      {"example.net", false, SockAddr::kFamilyIPv4, "0.0.0.0:0"},
      {"[::1:443", false, SockAddr::kFamilyIPv4, "0.0.0.0:0"},
      {"[example.net]:443", false, SockAddr::kFamilyIPv4, "0.0.0.0:0"},
      {"[10.0.0.1]:80", false, SockAddr::kFamilyIPv4, "0.0.0.0:0"},
      {"10.0.0.256:80", false, SockAddr::kFamilyIPv4, "0.0.0.0:0"},
      {"fe80::1%eth0", false, SockAddr::kFamilyIPv4, "0.0.0.0:0"},
      {"", false, SockAddr::kFamilyIPv4, "0.0.0.0:0"},
      // A port outside 16 bits is refused, not wrapped onto another port.
      {"192.0.2.7:65536", false, SockAddr::kFamilyIPv4, "0.0.0.0:0"},
      {"192.0.2.7:-1", false, SockAddr::kFamilyIPv4, "0.0.0.0:0"},
      {"[::1]:99999999999999999999", false, SockAddr::kFamilyIPv4, "0.0.0.0:0"},
  };
  for (const SockAddrCase& c : cases) {
    bool ok = !c.ok;
    SockAddr a = SockAddr::Parse(c.text, &ok);
    EXPECT_EQ(ok, c.ok) << c.text;
    EXPECT_EQ(a.family, c.family) << c.text;
    EXPECT_EQ(FormatString("%A", &a), c.printed) << c.text;
    EXPECT_EQ(uint32_t{a.scope_id}, 0u) << c.text;
  }
}

TEST(SockAddrParse, NoTextGivesTheUnspecifiedAddress) {
  bool ok = true;
  SockAddr a = SockAddr::Parse(nullptr, &ok);
  EXPECT_FALSE(ok);
  SockAddr any;
  any.InitAny(kPreferIPv6);
  EXPECT_TRUE(a.Equals(any));
  // The flag is optional.
  EXPECT_EQ(uint16_t{SockAddr::Parse("10.0.0.1:9").port}, 9);
}

TEST(SockAddrParse, OverlongTextIsRefused) {
  // A valid address drowned in leading zeros of its port: long enough to pass
  // the scratch-copy bound, so refused whatever it says.
  std::string text = "10.0.0.1:" + std::string(250000, '0') + "1";
  bool ok = true;
  SockAddr::Parse(text.c_str(), &ok);
  EXPECT_FALSE(ok);
  std::string bracketed = "[::1]:" + std::string(249000, '0') + "1";
  SockAddr b = SockAddr::Parse(bracketed.c_str(), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(uint16_t{b.port}, 1);
}

}  // namespace

}  // namespace zuza
