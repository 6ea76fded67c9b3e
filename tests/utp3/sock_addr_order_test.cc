#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <compare>
#include <cstdint>
#include <string>

#include "utp3/sock_addr.h"

namespace zuza {

namespace Utp3 {

namespace {

SockAddr V4(const char* address, uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  EXPECT_EQ(inet_pton(AF_INET, address, &in.sin_addr), 1) << address;
  return SockAddr(in);
}

SockAddr V6(const char* address, uint16_t port, uint32_t flow = 0, uint32_t scope = 0) {
  sockaddr_in6 in{};
  in.sin6_family = AF_INET6;
  in.sin6_port = htons(port);
  in.sin6_flowinfo = flow;
  in.sin6_scope_id = scope;
  EXPECT_EQ(inet_pton(AF_INET6, address, &in.sin6_addr), 1) << address;
  return SockAddr(in);
}

std::string Name(std::strong_ordering order) {
  if (order < 0) return "less";
  if (order > 0) return "greater";
  return "equal";
}

TEST(SockAddrOrderTest, FamiliesThenPortAsStoredThenAddressBytes) {
  static_assert(std::endian::native == std::endian::little, "the port cases below read ports little-endian");
  struct Case {
    SockAddr a;
    SockAddr b;
    std::strong_ordering expected;
  };
  const Case cases[] = {
      {V4("10.0.0.1", 80), V4("10.0.0.1", 80), std::strong_ordering::equal},
      // IPv4 (2) before IPv6 (10), the family 0 of no address before both.
      {V4("255.255.255.255", 65535), V6("::", 0), std::strong_ordering::less},
      {SockAddr(), V4("0.0.0.0", 0), std::strong_ordering::less},
      // The port before the address; as stored, port 256 (bytes 01 00)
      // reads as 1 and sorts before port 1 (bytes 00 01).
      {V4("10.0.0.9", 256), V4("10.0.0.1", 1), std::strong_ordering::less},
      {V4("10.0.0.9", 1), V4("10.0.0.1", 2), std::strong_ordering::less},
      // Address bytes one by one, not as a number.
      {V4("1.0.0.0", 7), V4("0.0.0.255", 7), std::strong_ordering::greater},
      {V4("10.0.0.2", 7), V4("10.0.0.10", 7), std::strong_ordering::less},
      {V6("2001:db8::1", 443), V6("2001:db8::2", 443), std::strong_ordering::less},
      {V6("2001:db8::2", 442), V6("2001:db8::1", 443), std::strong_ordering::less},
      // Flow information and scope do not count.
      {V6("fe80::1", 9, 5, 2), V6("fe80::1", 9, 6, 3), std::strong_ordering::equal},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Name(CompareAddresses(c.a, c.b)), Name(c.expected));
    EXPECT_EQ(Name(CompareAddresses(c.b, c.a)), Name(0 <=> (CompareAddresses(c.a, c.b) <=> 0)));
    EXPECT_EQ(CompareAddresses(c.a, c.b) == 0, c.a == c.b);
  }
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
