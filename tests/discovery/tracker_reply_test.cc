// A tracker's reply to a peers request, read as untrusted bytes.

#include "discovery/tracker_reply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"

namespace zuza {
namespace {

const std::string kId(20, 'P');

// An IPv4 address in compact form, with its port or without.
std::string Compact(uint8_t last, uint16_t port, bool with_port = true) {
  std::string bytes{'\xC0', '\x00', '\x02', static_cast<char>(last)};
  if (with_port) bytes += {static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
  return bytes;
}

// The reply's addresses as (last byte of 192.0.2.x, port).
std::set<std::pair<int, int>> Endpoints(const TrackerReplyPeer& peer) {
  std::set<std::pair<int, int>> endpoints;
  for (const SockAddr& address : peer.addresses) {
    EXPECT_TRUE(address.IsIPv4Form());
    endpoints.insert({static_cast<int>(address.GetIPv4() & 0xFF), static_cast<int>(address.port)});
  }
  return endpoints;
}

TEST(TrackerReply, WithoutAPeersListThereIsNoReply) {
  BencodedDict none;
  EXPECT_EQ(ReadTrackerReplyPeers(none), std::nullopt);
  BencodedDict text;
  text.SetStringObj("peers", "not a list");
  EXPECT_EQ(ReadTrackerReplyPeers(text), std::nullopt);
  BencodedDict empty;
  empty.AddList("peers");
  ASSERT_TRUE(ReadTrackerReplyPeers(empty).has_value());
  EXPECT_TRUE(ReadTrackerReplyPeers(empty)->empty());
}

TEST(TrackerReply, EntriesWithoutAValidIdArePassedOver) {
  BencodedDict reply;
  BencodedList* peers = reply.AddList("peers");
  peers->AppendInt(7);
  peers->AddDict();
  peers->AddDict()->SetStringObj("p", std::string(19, 'P'));
  peers->AddDict()->SetInt("p", 1);
  peers->AddDict()->SetStringObj("p", kId);
  const auto read = ReadTrackerReplyPeers(reply);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].index, 4u);
  EXPECT_EQ((*read)[0].id, PeerID::FromBytes(std::span(reinterpret_cast<const uint8_t*>(kId.data()), kId.size())));
  EXPECT_TRUE((*read)[0].addresses.empty());
}

TEST(TrackerReply, AddressesComeFromEveryListWithTheirPorts) {
  struct Case {
    const char* name;
    int32_t lp;
    int32_t up;
    std::set<std::pair<int, int>> expected;
  };
  const Case cases[] = {
      // uTP addresses also at the UDP port; TCP ones only at a valid "lp".
      {"both ports", 3000, 2000, {{1, 1000}, {1, 2000}, {2, 3000}, {3, 4000}, {4, 5000}}},
      {"no ports", 0, 0, {{1, 1000}, {3, 4000}, {4, 5000}}},
      {"ports out of range", 70000, -1, {{1, 1000}, {3, 4000}, {4, 5000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BencodedDict reply;
    BencodedDict* entry = reply.AddList("peers")->AddDict();
    entry->SetStringObj("p", kId);
    entry->SetInt("lp", c.lp);
    entry->SetInt("up", c.up);
    BencodedList* utp = entry->AddList("utp_list");
    utp->AppendString(Compact(1, 1000).data(), 6);
    utp->AppendString("short", 5);
    entry->AddList("tcp_list")->AppendString(Compact(2, 0, false).data(), 4);
    entry->SetStringObj("la", Compact(3, 4000));
    // A bencoded list inside a byte string.
    entry->SetStringObj("la_list", "l6:" + Compact(4, 5000) + "i3ee");
    const auto read = ReadTrackerReplyPeers(reply);
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(Endpoints((*read)[0]), c.expected);
  }

  // A la_list that does not parse whole names nothing.
  BencodedDict reply;
  BencodedDict* entry = reply.AddList("peers")->AddDict();
  entry->SetStringObj("p", kId);
  entry->SetStringObj("la_list", "l6:" + Compact(4, 5000));
  const auto read = ReadTrackerReplyPeers(reply);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE((*read)[0].addresses.empty());
}

}  // namespace
}  // namespace zuza
