#include "base/sockaddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "base/bytevector.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

TEST(SockAddr, CompactIPv4WithPortRoundTrips) {
  SockAddr a;
  a.SetIPv4(0xC0000207, 8080);  // 192.0.2.7
  uint8_t out[18];
  ASSERT_EQ(a.GetCompact(out, true), 6);
  const uint8_t expected[] = {0xC0, 0x00, 0x02, 0x07, 0x1F, 0x90};
  EXPECT_EQ(0, memcmp(out, expected, 6));
  EXPECT_EQ(a.GetCompact(out, false), 4);

  SockAddr b;
  ASSERT_TRUE(b.SetCompact(expected, 6));
  EXPECT_EQ(b.family, SockAddr::kFamilyIPv4);
  EXPECT_EQ(b.GetIPv4(), 0xC0000207u);
  EXPECT_EQ(uint16_t{b.port}, 8080);
  EXPECT_TRUE(a.Equals(b));

  ByteVector appended;
  EXPECT_EQ(a.AppendCompact(&appended, true), 6);
  EXPECT_EQ(appended.ToString(), "C00002071F90");
}

TEST(SockAddr, MappedCompactFormStaysIPv6ButSetIPv6Converts) {
  uint8_t bytes[18] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1, 0, 80};
  SockAddr compact;
  ASSERT_TRUE(compact.SetCompact(bytes, 18));
  EXPECT_EQ(compact.family, SockAddr::kFamilyIPv6);
  EXPECT_TRUE(compact.IsV4Mapped());
  EXPECT_EQ(uint16_t{compact.port}, 80);

  SockAddr set;
  set.SetIPv6(bytes, 80);
  EXPECT_EQ(set.family, SockAddr::kFamilyIPv4);
  EXPECT_FALSE(set.IsV4Mapped());
  EXPECT_TRUE(compact.ToIPv4().Equals(set));
}

TEST(SockAddr, RejectsOddCompactLengths) {
  SockAddr a;
  a.SetIPv4(0x0A000001, 80);
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(a.SetCompact(five, 5));
  EXPECT_EQ(uint16_t{a.port}, 0);
  EXPECT_EQ(a.family, SockAddr::kFamilyIPv4);  // left as it was
}

TEST(SockAddr, ToIPv4OfNativeIPv6IsReported) {
  CaptureLog log;
  uint8_t bytes[16] = {0x20, 0x01, 0x0d, 0xb8};
  SockAddr a;
  a.SetIPv6(bytes, 443);
  SockAddr b = a.ToIPv4();
  EXPECT_EQ(b.family, SockAddr::kFamilyIPv4);
  EXPECT_EQ(b.GetIPv4(), 0u);
  EXPECT_EQ(uint16_t{b.port}, 0);
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(SockAddr, EqualsIgnoresScope) {
  uint8_t bytes[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  SockAddr a, b;
  a.SetIPv6(bytes, 1);
  b.SetIPv6(bytes, 1);
  b.scope_id = 3;
  EXPECT_TRUE(a.Equals(b));
  b.port = 2;
  EXPECT_FALSE(a.Equals(b));
}

TEST(SockAddr, CompareOrdersByFamilyThenAddressThenPort) {
  uint8_t low6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  SockAddr v4_low, v4_low_port, v4_high, v6, v6_scoped;
  v4_low.SetIPv4(0x0A000001, 0);
  v4_low_port.SetIPv4(0x0A000001, 80);
  v4_high.SetIPv4(0xC0000201, 0);
  v6.SetIPv6(low6, 0);
  v6_scoped = v6;
  v6_scoped.scope_id = 9;
  const SockAddr* ordered[] = {&v4_low, &v4_low_port, &v4_high, &v6};
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 4; ++j) {
      int compared = ordered[i]->Compare(*ordered[j]);
      EXPECT_EQ(compared < 0, i < j) << i << " " << j;
      EXPECT_EQ(compared == 0, i == j) << i << " " << j;
    }
  }
  EXPECT_EQ(v6.Compare(v6_scoped), 0);
}

TEST(SockAddr, FromSockaddrTakesFamilyAddressPortAndScope) {
  sockaddr_in ipv4 = {};
  ipv4.sin_family = AF_INET;
  ipv4.sin_port = htons(8080);
  ipv4.sin_addr.s_addr = htonl(0xC0000207);
  SockAddr a = SockAddr::FromSockaddr(reinterpret_cast<sockaddr*>(&ipv4));
  EXPECT_EQ(a.family, SockAddr::kFamilyIPv4);
  EXPECT_EQ(a.GetIPv4(), 0xC0000207u);
  EXPECT_EQ(uint16_t{a.port}, 8080);

  sockaddr_in6 ipv6 = {};
  ipv6.sin6_family = AF_INET6;
  ipv6.sin6_port = htons(443);
  ipv6.sin6_addr.s6_addr[0] = 0xfe;
  ipv6.sin6_addr.s6_addr[1] = 0x80;
  ipv6.sin6_addr.s6_addr[15] = 1;
  ipv6.sin6_scope_id = 4;
  SockAddr b = SockAddr::FromSockaddr(reinterpret_cast<sockaddr*>(&ipv6));
  EXPECT_EQ(b.family, SockAddr::kFamilyIPv6);
  EXPECT_EQ(memcmp(b.address, ipv6.sin6_addr.s6_addr, 16), 0);
  EXPECT_EQ(uint16_t{b.port}, 443);
  EXPECT_EQ(uint32_t{b.scope_id}, 4u);

  sockaddr_un local = {};
  local.sun_family = AF_UNIX;
  SockAddr c = SockAddr::FromSockaddr(reinterpret_cast<sockaddr*>(&local));
  EXPECT_EQ(c.family, AF_UNIX);
  EXPECT_EQ(uint16_t{c.port}, 0);
}

TEST(SockAddr, LocalNetworkRangesAndTheirEdges) {
  struct Case {
    const char* text;
    bool local;
  };
  const Case cases[] = {
      {"10.0.0.1", true},
      {"9.255.255.255", false},
      {"11.0.0.0", false},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"172.15.255.255", false},
      {"172.32.0.0", false},
      {"192.168.1.5", true},
      {"192.169.0.1", false},
      {"169.254.3.4", true},
      {"169.253.0.1", false},
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"8.8.8.8", false},
      {"[::ffff:192.168.0.1]", true},
      {"::ffff:8.8.8.8", false},
      {"::1", true},
      {"::2", false},
      {"fe80::1", true},
      {"febf::1", true},
      {"fec0::1", true},
      {"feff::1", true},
      {"fe7f::1", false},
      {"fc00::1", false},
      {"::ffff:10.1.2.3", true},
      {"2001:db8::1", false},
      {"0.0.0.0", false},
  };
  for (const Case& c : cases) {
    bool ok = false;
    SockAddr address = SockAddr::Parse(c.text, &ok);
    ASSERT_TRUE(ok) << c.text;
    EXPECT_EQ(address.IsLocalNetwork(), c.local) << c.text;
  }
}

TEST(SockAddr, InProcessFamilyIsNotLocalNetwork) {
  SockAddr address;
  address.family = SockAddr::kFamilyInProcess;
  EXPECT_FALSE(address.IsLocalNetwork());
  EXPECT_FALSE(address.IsLoopback());
  EXPECT_FALSE(address.IsLinkLocal());
}

TEST(SockAddr, LoopbackAndLinkLocal) {
  struct Case {
    const char* text;
    bool loopback;
    bool link_local_v4;
    bool link_local_v6;
  };
  const Case cases[] = {
      {"127.0.0.1", true, false, false},
      {"127.0.0.2", false, false, false},
      {"::ffff:127.0.0.1", true, false, false},
      {"::1", true, false, false},
      {"::2", false, false, false},
      {"169.254.0.1", false, true, false},
      {"169.255.0.1", false, false, false},
      {"[::ffff:169.254.9.9]", false, true, false},
      {"fe80::1", false, false, true},
      {"febf::1", false, false, true},
      {"fec0::1", false, false, false},
      {"10.0.0.1", false, false, false},
  };
  for (const Case& c : cases) {
    bool ok = false;
    SockAddr address = SockAddr::Parse(c.text, &ok);
    ASSERT_TRUE(ok) << c.text;
    EXPECT_EQ(address.IsLoopback(), c.loopback) << c.text;
    EXPECT_EQ(address.IsLinkLocalV4(), c.link_local_v4) << c.text;
    EXPECT_EQ(address.IsLinkLocalV6(), c.link_local_v6) << c.text;
    EXPECT_EQ(address.IsLinkLocal(), c.link_local_v4 || c.link_local_v6) << c.text;
  }
  // A mapped address held as family 10 is converted for the loopback test
  // only; the link-local halves go by the family.
  const uint8_t mapped_loopback[18] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1, 0, 0};
  SockAddr mapped;
  ASSERT_TRUE(mapped.SetCompact(mapped_loopback, 18));
  EXPECT_TRUE(mapped.IsLoopback());
  const uint8_t mapped_link_local[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 169, 254, 1, 1};
  ASSERT_TRUE(mapped.SetCompact(mapped_link_local, 16));
  EXPECT_FALSE(mapped.IsLinkLocal());
}

TEST(SockAddr, CompareIpLooksAtAddressBytesOnly) {
  SockAddr a = SockAddr::Parse("10.0.0.1:9");
  SockAddr b = SockAddr::Parse("10.0.0.1:80");
  b.scope_id = 3;
  EXPECT_EQ(a.CompareIp(b), 0);
  EXPECT_LT(a.Compare(b), 0);
  SockAddr c = SockAddr::Parse("10.0.0.2:1");
  EXPECT_LT(a.CompareIp(c), 0);
  EXPECT_GT(c.CompareIp(a), 0);
  // Family is not compared: the mapped IPv6 form equals its IPv4 address.
  const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 1};
  SockAddr v6;
  ASSERT_TRUE(v6.SetCompact(mapped, 16));
  EXPECT_EQ(v6.CompareIp(a), 0);
  EXPECT_NE(v6.Compare(a), 0);
}

TEST(SockAddr, NextSubnetAddress) {
  struct Case {
    const char* address;
    const char* netmask;
    const char* expected;
  };
  const Case cases[] = {
      {"192.168.1.77:5", "255.255.255.0", "192.168.2.0:5"},
      {"10.1.2.3", "255.0.0.0", "11.0.0.0"},
      {"10.255.255.255", "255.255.255.255", "11.0.0.0"},
      {"192.168.1.77", "255.255.255.252", "192.168.1.80"},
      // The carry stops at the IPv4 bytes: the mapped prefix is never touched.
      {"255.255.255.255", "255.255.255.0", "0.0.0.0"},
      {"[2001:db8::1]:7", "[ffff:ffff:ffff:ffff::]", "[2001:db8:0:1::]:7"},
      {"[2001:db8:ffff:ffff::5]", "[ffff:ffff::]", "[2001:db9::]"},
  };
  for (const Case& c : cases) {
    bool ok = false;
    SockAddr address = SockAddr::Parse(c.address, &ok);
    ASSERT_TRUE(ok) << c.address;
    SockAddr netmask = SockAddr::Parse(c.netmask, &ok);
    ASSERT_TRUE(ok) << c.netmask;
    SockAddr expected = SockAddr::Parse(c.expected, &ok);
    ASSERT_TRUE(ok) << c.expected;
    address.scope_id = 4;
    SockAddr next = SockAddr::NextSubnetAddress(address, netmask);
    EXPECT_TRUE(next.Equals(expected)) << c.address << " / " << c.netmask;
    EXPECT_EQ(next.family, expected.family) << c.address;
    EXPECT_EQ(uint32_t{next.scope_id}, 4u) << c.address;
  }
}

TEST(SockAddr, SetCompactRangeClearsPortAndScopeFirst) {
  const uint8_t bytes[18] = {0x20, 0x01, 0x0d, 0xb8, 0, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0x1F, 0x90};
  struct Case {
    size_t len;
    bool ok;
    uint8_t family;
    uint16_t port;
  };
  const Case cases[] = {
      {4, true, SockAddr::kFamilyIPv4, 0},   {6, true, SockAddr::kFamilyIPv4, 80},
      {16, true, SockAddr::kFamilyIPv6, 0},  {18, true, SockAddr::kFamilyIPv6, 8080},
      {0, false, SockAddr::kFamilyIPv6, 0},  {5, false, SockAddr::kFamilyIPv6, 0},
      {17, false, SockAddr::kFamilyIPv6, 0},
  };
  for (const Case& c : cases) {
    SockAddr address = SockAddr::Parse("[fe80::9]:443");
    address.scope_id = 2;
    EXPECT_EQ(address.SetCompactRange(bytes, bytes + c.len), c.ok) << c.len;
    EXPECT_EQ(address.family, c.family) << c.len;
    EXPECT_EQ(uint16_t{address.port}, c.port) << c.len;
    EXPECT_EQ(uint32_t{address.scope_id}, 0u) << c.len;
    uint8_t zeros[16] = {};
    if (!c.ok) {
      EXPECT_EQ(memcmp(address.address, zeros, 16), 0) << c.len;
    }
  }
  // An empty range may be a null pair: nothing is read.
  SockAddr address;
  EXPECT_FALSE(address.SetCompactRange(nullptr, nullptr));
}

}  // namespace

}  // namespace zuza
