// The get_peers request byte for byte, and which addresses it announces.

#include "discovery/tracker_request.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "netconfig/network_config.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "tracker_test_support.h"

namespace zuza {
namespace tracker_test {
namespace {

std::string Encoded(const FolderKey& key, const std::set<std::string>& labels, SettingsView settings) {
  BencodedDict request;
  BuildGetPeersRequest(request, key, labels, settings);
  const ByteVector bytes = request.Encode();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string CompactText(const char* address, uint16_t port) {
  SockAddr parsed = Address(address);
  parsed.port = port;
  uint8_t bytes[18];
  const int length = parsed.GetCompact(bytes, true);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

NetworkInterfaceList Interfaces(const std::vector<std::pair<std::string, std::vector<const char*>>>& table) {
  NetworkInterfaceList list;
  for (const auto& [name, addresses] : table) {
    NetworkInterface& entry = list[name];
    entry.name = name;
    for (const char* text : addresses) entry.addresses.insert(Address(text));
  }
  return list;
}

class TrackerRequestTest : public ::testing::Test {
 protected:
  TrackerSettingsScope scope_;
  // The request's own settings; the address switches stay the process's,
  // which the network layer's address check reads.
  MainSettings settings_;
  SettingsView view_{settings_};
  std::shared_ptr<FolderKey> key_ = Key(kSecretA);
};

// Keys in bytewise order, ports only when there is one to announce: the
// external port's low 16 bits stand for both protocols, and nothing is mapped
// on a gateway yet.
TEST_F(TrackerRequestTest, RequestBytesFollowTheExternalPortAndLabels) {
  const std::string share = BString(KeyIdBytes(*key_));
  const std::string peer = BString(PeerBytes(scope_.peer()));
  struct Case {
    int32_t external_port;
    std::set<std::string> labels;
    std::string expected;
  };
  const Case cases[] = {
      {0, {}, "d1:m9:get_peers4:peer" + peer + "2:pvi2e5:share" + share + "e"},
      {5000, {}, "d2:lpi5000e1:m9:get_peers4:peer" + peer + "2:pvi2e5:share" + share + "2:upi5000ee"},
      {65536, {}, "d1:m9:get_peers4:peer" + peer + "2:pvi2e5:share" + share + "e"},
      {65536 + 7, {}, "d2:lpi7e1:m9:get_peers4:peer" + peer + "2:pvi2e5:share" + share + "2:upi7ee"},
      {0, {"zeta", "Alpha", "\xC3\xA9t\xC3\xA9", "beta"},
       "d6:labelsl5:Alpha4:beta4:zeta" + BString("\xC3\xA9t\xC3\xA9") + "e1:m9:get_peers4:peer" + peer +
           "2:pvi2e5:share" + share + "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.external_port);
    settings_.external_port.store(c.external_port);
    EXPECT_EQ(Encoded(*key_, c.labels, view_), c.expected);
  }
}

// Without a bind interface every announceable interface address is listed
// with the bound port; with one, only that address goes out, as "la".
TEST_F(TrackerRequestTest, LocalAddressesAnnounced) {
  settings_.actual_bind_port.store(40000);
  SetCachedNetworkInterfaces(Interfaces({
      {"eth0", {"192.0.2.10", "169.254.3.4", "[2001:db8::5]", "[fe80::1]"}},
      {"lo", {"127.0.0.1", "[::1]"}},
      {"wlan0", {"10.1.2.3", "0.0.0.0"}},
  }));
  BencodedDict request;
  BuildGetPeersRequest(request, *key_, {}, view_);
  EXPECT_EQ(request.Find("la"), nullptr);
  const std::string expected_list = "l" + BString(CompactText("192.0.2.10", 40000)) +
                                    BString(CompactText("[2001:db8::5]", 40000)) +
                                    BString(CompactText("10.1.2.3", 40000)) + "e";
  size_t length = 0;
  const char* list = request.GetStringPtr("la_list", &length);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(std::string(list, length), expected_list);

  // Only the bind interface may be used, and none is set: nothing.
  settings_.use_only_bind_interface.store(1);
  request.Clear();
  BuildGetPeersRequest(request, *key_, {}, view_);
  EXPECT_EQ(request.Find("la"), nullptr);
  EXPECT_EQ(request.Find("la_list"), nullptr);

  // A bind interface: its address alone.
  SetCachedLocalAddress(Address("192.0.2.10"));
  request.Clear();
  BuildGetPeersRequest(request, *key_, {}, view_);
  const char* la = request.GetStringPtr("la", &length);
  ASSERT_NE(la, nullptr);
  EXPECT_EQ(std::string(la, length), CompactText("192.0.2.10", 40000));
  EXPECT_EQ(request.Find("la_list"), nullptr);
}

TEST_F(TrackerRequestTest, AnnounceableAddresses) {
  struct Case {
    const char* address;
    const char* setting;  // a switch turned on first, or null
    bool expected;
  };
  const Case cases[] = {
      {"192.0.2.10", nullptr, true},
      {"[2001:db8::5]", nullptr, true},
      {"10.1.2.3", nullptr, true},
      {"127.0.0.1", nullptr, false},
      {"[::1]", nullptr, false},
      {"0.0.0.0", nullptr, false},
      {"[::]", nullptr, false},
      {"169.254.3.4", nullptr, false},
      {"[fe80::1]", nullptr, false},
      {"10.1.2.3", "lan off", false},
      {"192.0.2.10", "lan off", true},
      {"192.0.2.10", "no ipv4", false},
      {"[2001:db8::5]", "no ipv6", false},
      {"[2001:db8::5]", "no ipv4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + (c.setting ? c.setting : ""));
    const std::string setting = c.setting ? c.setting : "";
    g_main_settings.net_allow_lan_connections.store(setting == "lan off" ? 0 : 1);
    g_main_settings.net_disable_ipv4.store(setting == "no ipv4" ? 1 : 0);
    g_main_settings.net_disable_ipv6.store(setting == "no ipv6" ? 1 : 0);
    EXPECT_EQ(IsAnnounceableAddress(Address(c.address), view_), c.expected);
  }
}

TEST_F(TrackerRequestTest, WithABindInterfaceOnlyItsAddressAndPortAreAnnounceable) {
  settings_.actual_bind_port.store(40000);
  SetCachedLocalAddress(Address("192.0.2.10"));
  EXPECT_TRUE(IsAnnounceableAddress(Address("192.0.2.10:40000"), view_));
  EXPECT_FALSE(IsAnnounceableAddress(Address("192.0.2.10:40001"), view_));
  EXPECT_FALSE(IsAnnounceableAddress(Address("192.0.2.11:40000"), view_));
  // The bind address itself still has to pass the other rules.
  SetCachedLocalAddress(Address("169.254.3.4"));
  EXPECT_FALSE(IsAnnounceableAddress(Address("169.254.3.4:40000"), view_));
}

}  // namespace
}  // namespace tracker_test
}  // namespace zuza
