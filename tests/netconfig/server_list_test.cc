#include "netconfig/server_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "crypto/hash.h"
#include "support/address_text.h"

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

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

bool IsUnset(const AddressPair& pair) {
  return pair.ipv4.Equals(AddressPair().ipv4) && pair.ipv6.Equals(AddressPair().ipv6);
}

bool SamePair(const AddressPair& a, const AddressPair& b) {
  return a.ipv4.Equals(b.ipv4) && a.ipv6.Equals(b.ipv6);
}

AddressPair AddressPairOf(const ServerEntry& entry) {
  AddressPair pair;
  pair.ipv4 = entry.ipv4;
  pair.ipv6 = entry.ipv6;
  return pair;
}

uint32_t First4(const ByteVector& digest) {
  return uint32_t{digest[0]} << 24 | uint32_t{digest[1]} << 16 | uint32_t{digest[2]} << 8 | digest[3];
}

// The rendezvous score, computed here on its own: SHA-1 of the key, the
// IPv4 address and the port.
uint32_t RendezvousScore(const std::string& key, const SockAddr& ipv4) {
  const uint32_t ip = ipv4.GetIPv4();
  const uint8_t tail[6] = {uint8_t(ip >> 24), uint8_t(ip >> 16),       uint8_t(ip >> 8),
                           uint8_t(ip),       uint8_t(ipv4.port >> 8), uint8_t(ipv4.port)};
  auto sha1 = CreateSha1Hash();
  sha1->Update(key.data(), key.size()).Update(tail, sizeof tail);
  return First4(sha1->Final());
}

const std::vector<std::pair<std::string, std::string>> kFive = {{"192.0.2.10:3000", "[2001:db8::10]:3000"},
                                                                {"10.1.2.3:3001", "[2001:db8::3]:3001"},
                                                                {"198.51.100.7:3000", "[2001:db8::7]:3000"},
                                                                {"203.0.113.5:4000", "[2001:db8::5]:4000"},
                                                                {"172.16.0.1:3000", "[2001:db8::1]:3000"}};

TEST(ServerList, HashDistanceComparesTheFirstFourBytesWithoutWrapping) {
  struct Case {
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    uint32_t distance;
  };
  const Case cases[] = {
      {{0, 0, 0, 1}, {0xff, 0xff, 0xff, 0xff}, 0xfffffffe},
      {{0xff, 0xff, 0xff, 0xff}, {0, 0, 0, 1}, 0xfffffffe},
      {{0x12, 0x34, 0x56, 0x78, 0xff}, {0x12, 0x34, 0x56, 0x70, 0x00}, 8},
      {{1, 0, 0, 0}, {0, 0xff, 0xff, 0xff}, 1},
      {{7, 7, 7, 7}, {7, 7, 7, 7}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ServerList::HashDistance(c.a, c.b), c.distance);
}

TEST(ServerList, EmptyListsAndKeysChooseNothingAndOneEntryIsAlwaysChosen) {
  const ServerList one = FromTexts({{"192.0.2.1:4000", "[2001:db8::1]:4000"}});
  for (const std::string& key : {std::string("a"), std::string("share id"), std::string(20, '\xff')}) {
    for (bool closest : {true, false}) {
      const AddressPair chosen = one.Select(Bytes(key), closest);
      EXPECT_TRUE(chosen.ipv4.Equals(Address("192.0.2.1:4000")));
      EXPECT_TRUE(chosen.ipv6.Equals(Address("[2001:db8::1]:4000")));
      EXPECT_TRUE(IsUnset(ServerList().Select(Bytes(key), closest)));
      EXPECT_TRUE(IsUnset(one.Select({}, closest)));
      EXPECT_TRUE(IsUnset(one.SelectWithXorKey(Bytes(key), {}, closest)));
    }
  }
}

// Every choice by hash proximity is the entry nearest to the key's digest,
// the earlier entry on a tie; entries at one IPv4 address always tie.
TEST(ServerList, HashProximityTakesTheNearestEntryAndTheEarlierOnATie) {
  const ServerList list = FromTexts(kFive);
  for (int i = 0; i < 50; ++i) {
    const std::string key = "key " + std::to_string(i);
    const ByteVector target = CreateSha1Hash()->Update(key.data(), key.size()).Final();
    size_t best = 0;
    for (size_t e = 1; e < list.size(); ++e) {
      if (ServerList::HashDistance(target, list.entries()[e].hash) <
          ServerList::HashDistance(target, list.entries()[best].hash))
        best = e;
    }
    const AddressPair chosen = list.Select(Bytes(key), true);
    EXPECT_TRUE(chosen.ipv4.Equals(list.entries()[best].ipv4)) << key;
  }

  const ServerList tied =
      FromTexts({{"192.0.2.9:1000", "[2001:db8::a]:1"}, {"192.0.2.9:2000", "[2001:db8::b]:2"}});
  const ServerList swapped =
      FromTexts({{"192.0.2.9:2000", "[2001:db8::b]:2"}, {"192.0.2.9:1000", "[2001:db8::a]:1"}});
  for (const char* key : {"a", "b", "c"}) {
    EXPECT_TRUE(SamePair(tied.Select(Bytes(key), true), AddressPairOf(tied.entries()[0])));
    EXPECT_TRUE(SamePair(swapped.Select(Bytes(key), true), AddressPairOf(swapped.entries()[0])));
  }
}

TEST(ServerList, RendezvousIsTheSameForEveryOrderAndFollowsThePort) {
  const ServerList list = FromTexts(kFive);
  std::vector<std::pair<std::string, std::string>> reordered(kFive.rbegin(), kFive.rend());
  std::swap(reordered[0], reordered[2]);
  const ServerList other_order = FromTexts(reordered);
  std::vector<std::pair<std::string, std::string>> moved_port = kFive;
  moved_port[1].first = "10.1.2.3:3002";
  const ServerList other_port = FromTexts(moved_port);

  int changed_by_port = 0;
  for (int i = 0; i < 64; ++i) {
    const std::string key = "share " + std::to_string(i);
    uint32_t best = std::numeric_limits<uint32_t>::max();
    SockAddr expected;
    for (const ServerEntry& entry : list.entries()) {
      if (RendezvousScore(key, entry.ipv4) < best) {
        best = RendezvousScore(key, entry.ipv4);
        expected = entry.ipv4;
      }
    }
    const AddressPair chosen = list.Select(Bytes(key), false);
    EXPECT_TRUE(chosen.ipv4.Equals(expected)) << key;
    EXPECT_TRUE(SamePair(other_order.Select(Bytes(key), false), chosen)) << key;
    if (!other_port.Select(Bytes(key), false).ipv4.Equals(chosen.ipv4)) ++changed_by_port;
  }
  EXPECT_GT(changed_by_port, 0) << "a port takes part in the score";
}

TEST(ServerList, XorKeysMeetOnTheSameServerFromBothEnds) {
  const ServerList list = FromTexts(kFive);
  const std::string a = "\x20" + std::string(18, '\x11') + "\x01";
  const std::string b = "\x0f" + std::string(18, '\x5a') + "\x02";
  for (bool closest : {true, false}) {
    EXPECT_TRUE(SamePair(list.SelectWithXorKey(Bytes(a), Bytes(b), closest),
                         list.SelectWithXorKey(Bytes(b), Bytes(a), closest)));
    std::string combined(a.size(), '\0');
    for (size_t i = 0; i < a.size(); ++i) combined[i] = static_cast<char>(a[i] ^ b[i]);
    EXPECT_TRUE(
        SamePair(list.SelectWithXorKey(Bytes(a), Bytes(b), closest), list.Select(Bytes(combined), closest)));
    // Equal ids give the all-zero key.
    EXPECT_TRUE(SamePair(list.SelectWithXorKey(Bytes(a), Bytes(a), closest),
                         list.Select(Bytes(std::string(a.size(), '\0')), closest)));
    EXPECT_TRUE(IsUnset(list.SelectWithXorKey(Bytes(a), Bytes(b.substr(1)), closest)));
  }
}

}  // namespace
}  // namespace zuza
