#include "folder_config/server_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "folder_config/folder_config_fixture.h"

namespace zuza {
namespace {

ServerList FromTexts(std::vector<std::pair<std::string, std::string>> texts) {
  ServerList list;
  list.SetFromTexts(texts, 3000);
  return list;
}

TEST(ServerList, TextsGetTheDefaultPortAndEveryPairStays) {
  struct Case {
    const char* addr;
    const char* addr6;
    const char* want_ipv4;
    const char* want_ipv6;
  };
  const Case cases[] = {
      {"192.0.2.1", "[2001:db8::1]", "192.0.2.1:3000", "[2001:db8::1]:3000"},
      {"192.0.2.1:4000", "[2001:db8::1]:4001", "192.0.2.1:4000", "[2001:db8::1]:4001"},
      {"192.0.2.1:4000", "2001:db8::1", "192.0.2.1:4000", "[2001:db8::1]:3000"},
      // A text that does not parse keeps the entry, unspecified in its half's
      // own family, with the default port.
      {"", "", "0.0.0.0:3000", "[::]:3000"},
      {"tracker.example.net:4000", "[2001:db8::1]:99999", "0.0.0.0:3000", "[::]:3000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.addr) + " / " + c.addr6);
    const ServerList list = FromTexts({{c.addr, c.addr6}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list.entries()[0].ipv4.Equals(Address(c.want_ipv4)));
    EXPECT_TRUE(list.entries()[0].ipv6.Equals(Address(c.want_ipv6)));
    EXPECT_EQ(list.entries()[0].ipv6.family, SockAddr::kFamilyIPv6);
  }
}

TEST(ServerList, EntriesAreSortedByIPv4AndHashedWithoutThePort) {
  const ServerList list = FromTexts({{"192.0.2.20:1", ""}, {"10.0.0.1:2", ""}, {"192.0.2.3:3", ""}});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list.entries()[0].ipv4.Equals(Address("10.0.0.1:2")));
  EXPECT_TRUE(list.entries()[1].ipv4.Equals(Address("192.0.2.3:3")));
  EXPECT_TRUE(list.entries()[2].ipv4.Equals(Address("192.0.2.20:1")));
  for (const ServerEntry& entry : list.entries()) EXPECT_EQ(entry.hash.size(), 20u);

  // SHA-1 of the four bytes 10.0.0.1, whatever the port.
  const ServerList other_port = FromTexts({{"10.0.0.1:9", ""}});
  EXPECT_EQ(other_port.entries()[0].hash, list.entries()[0].hash);
  EXPECT_NE(list.entries()[0].hash, list.entries()[1].hash);

  AddressPair pair;
  pair.ipv4 = Address("10.0.0.1:2");
  ServerList from_pairs;
  from_pairs.SetFromPairs(std::vector<AddressPair>{pair});
  EXPECT_EQ(from_pairs.entries()[0].hash, list.entries()[0].hash);
}

TEST(ServerList, ContainsLooksInTheHalfOfTheAddressFamily) {
  const ServerList list = FromTexts({{"192.0.2.1:4000", "[2001:db8::1]:4000"}});
  EXPECT_TRUE(list.Contains(Address("192.0.2.1:4000")));
  EXPECT_TRUE(list.Contains(Address("[2001:db8::1]:4000")));
  EXPECT_FALSE(list.Contains(Address("192.0.2.1:4001"))) << "the port counts";
  EXPECT_FALSE(list.Contains(Address("[2001:db8::2]:4000")));
  SockAddr other_family;
  other_family.family = SockAddr::kFamilyInProcess;
  EXPECT_FALSE(list.Contains(other_family));
  EXPECT_FALSE(ServerList().Contains(Address("192.0.2.1:4000")));
}

TEST(ServerList, DiffersIgnoresOrderButNotServers) {
  const ServerList list = FromTexts({{"192.0.2.1", "[2001:db8::1]"}, {"192.0.2.2", "[2001:db8::2]"}});
  EXPECT_FALSE(list.Differs(list));
  EXPECT_FALSE(list.Differs(FromTexts({{"192.0.2.2", "[2001:db8::2]"}, {"192.0.2.1", "[2001:db8::1]"}})));
  EXPECT_TRUE(list.Differs(FromTexts({{"192.0.2.1", "[2001:db8::1]"}})));
  EXPECT_TRUE(list.Differs(FromTexts({{"192.0.2.1", "[2001:db8::1]"}, {"192.0.2.2:3001", "[2001:db8::2]"}})));
  EXPECT_TRUE(list.Differs(FromTexts({{"192.0.2.1", "[2001:db8::1]"}, {"192.0.2.2", "[2001:db8::3]"}})));
  EXPECT_FALSE(ServerList().Differs(ServerList()));
}

TEST(ServerList, WritesCompactAddressesWithPorts) {
  const ServerList list = FromTexts({{"192.0.2.1:4000", "[2001:db8::1]:4001"}, {"", ""}});
  VavoSerializer out;
  list.Write(&out);
  ByteVector bytes;
  ASSERT_EQ(out.CopyTo(&bytes), 0);
  BencEntity decoded;
  ASSERT_NE(ParseBencodedRange(bytes, &decoded), nullptr);
  const BencodedList* written = decoded.AsList();
  ASSERT_NE(written, nullptr);
  ASSERT_EQ(written->Size(), 2u);
  for (size_t i = 0; i < written->Size(); ++i) {
    const BencodedDict* entry = written->GetDictConst(i);
    ASSERT_NE(entry, nullptr);
    const ByteVector addr = entry->GetBytes("addr");
    const ByteVector addr6 = entry->GetBytes("addr6");
    ASSERT_EQ(addr.size(), 6u);
    ASSERT_EQ(addr6.size(), 18u);
    SockAddr ipv4, ipv6;
    ASSERT_TRUE(ipv4.SetCompact(addr.data(), addr.size()));
    ASSERT_TRUE(ipv6.SetCompact(addr6.data(), addr6.size()));
    EXPECT_TRUE(ipv4.Equals(list.entries()[i].ipv4));
    EXPECT_TRUE(ipv6.Equals(list.entries()[i].ipv6));
  }
}

}  // namespace
}  // namespace zuza
