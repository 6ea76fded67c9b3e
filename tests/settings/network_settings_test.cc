#include "settings/network_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/main_thread_command.h"
#include "global_settings_test.h"
#include "netconfig/network_config.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

std::vector<uint32_t>& Posted() {
  static std::vector<uint32_t> codes;
  return codes;
}

class NetworkSettings : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    Posted().clear();
    previous_ = SetMainThreadCommandPoster([](uint32_t code, void* argument) {
      EXPECT_EQ(argument, nullptr);
      Posted().push_back(code);
      return 1;
    });
  }
  void TearDown() override {
    SetMainThreadCommandPoster(previous_);
    Network_SetConfig(NetworkConfig());
  }

  static SockAddr Unspecified() {
    SockAddr address;
    address.InitAny(kPreferIPv6);
    return address;
  }

  MainThreadCommandPoster previous_ = nullptr;
};

TEST_F(NetworkSettings, OutgoingPortsAndTheUnspecifiedAddressWithoutABindInterface) {
  ASSERT_TRUE(SetSettingFromText(Id("net.outgoing_port"), "40000"));
  ASSERT_TRUE(SetSettingFromText(Id("net.outgoing_max_port"), "30000"));
  ApplyNetworkSettings(false, false);
  NetworkConfig config = Network_GetConfig();
  EXPECT_EQ(uint16_t{config.outgoing_address.port}, 40000);
  EXPECT_EQ(config.outgoing_max_port, 0);  // below the first port
  SockAddr unspecified = Unspecified();
  unspecified.port = 40000;
  EXPECT_TRUE(config.outgoing_address.Equals(unspecified));
  EXPECT_TRUE(GetCachedLocalAddress().Equals(Unspecified()));
  EXPECT_EQ(GetCachedNetworkInterfaces().count("lo"), 1u);
  EXPECT_TRUE(Posted().empty());

  ASSERT_TRUE(SetSettingFromText(Id("net.outgoing_max_port"), "50000"));
  ApplyNetworkSettings(true, true);
  EXPECT_EQ(Network_GetConfig().outgoing_max_port, 50000);
  EXPECT_EQ(Posted(), std::vector<uint32_t>{262});
}

TEST_F(NetworkSettings, ABindInterfaceGivesTheOutgoingAddress) {
  ASSERT_TRUE(SetSettingFromText(Id("bind_interface"), "lo"));
  ASSERT_TRUE(SetSettingFromText(Id("net.outgoing_port"), "41000"));
  ApplyNetworkSettings(false, false);
  SockAddr loopback;
  loopback.SetIPv4(0x7F000001, 0);
  EXPECT_TRUE(GetCachedLocalAddress().Equals(loopback));
  loopback.port = 41000;
  EXPECT_TRUE(Network_GetConfig().outgoing_address.Equals(loopback));
}

// Each case starts from the defaults over the record the previous case left,
// so a field the apply forgets keeps a stale value and fails its case.
TEST_F(NetworkSettings, ProxySettingsFillTheRecord) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> settings;
    const char* host;
    uint32_t type;
    uint32_t port;
    bool auth;
    bool p2p;
    bool resolve;
    const char* username;
    const char* password;
  };
  const Case cases[] = {
      {{}, "", 0, 8080, false, false, false, "", ""},
      {{{"proxy.proxy", "proxy.example.net"},
        {"proxy.type", "2"},
        {"proxy.port", "1080"},
        {"proxy.auth", "true"},
        {"proxy.p2p", "true"},
        {"proxy.resolve", "true"},
        {"proxy.username", "alice"},
        {"proxy.password", "s3cret-one"}},
       "proxy.example.net", 2, 1080, true, true, true, "alice", "s3cret-one"},
      {{}, "", 0, 8080, false, false, false, "", ""},
      {{{"proxy.proxy", "10.0.0.1"}, {"proxy.type", "3"}, {"proxy.port", "65535"}, {"proxy.resolve", "true"}},
       "10.0.0.1", 3, 65535, false, false, true, "", ""},
      {{{"proxy.type", "4"}, {"proxy.port", "0"}, {"proxy.p2p", "true"}, {"proxy.password", "s3cret-two"}},
       "", 4, 0, false, true, false, "", "s3cret-two"},
      {{{"proxy.type", "1"}, {"proxy.auth", "true"}, {"proxy.username", "bob"}}, "", 1, 8080, true, false, false, "bob",
       ""},
  };
  ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
  NetworkConfig tuned;
  tuned.tuning[3] = 4096;
  Network_SetConfig(tuned);
  for (const Case& c : cases) {
    GlobalSettingsTest::SetUp();
    for (const auto& [name, value] : c.settings) ASSERT_TRUE(SetSettingFromText(Id(name), value)) << name;
    ApplyNetworkSettings(false, false);
    const NetworkConfig config = Network_GetConfig();
    const std::string label = ::testing::PrintToString(c.settings);
    EXPECT_EQ(config.proxy_host, c.host) << label;
    EXPECT_EQ(config.proxy_type, c.type) << label;
    EXPECT_EQ(config.proxy_port, c.port) << label;
    EXPECT_EQ(config.proxy_auth, c.auth) << label;
    EXPECT_EQ(config.proxy_p2p, c.p2p) << label;
    EXPECT_EQ(config.proxy_resolve, c.resolve) << label;
    EXPECT_EQ(config.proxy_username, c.username) << label;
    EXPECT_EQ(config.proxy_password, c.password) << label;
    // Set at start-up, not by the settings.
    EXPECT_EQ(config.tuning[3], 4096) << label;
  }
  EXPECT_FALSE(log.Contains("s3cret"));
}

// The address switches against local, public and in-process addresses of
// both families; the switches reset to their defaults for every case.
TEST_F(NetworkSettings, AddressSwitchesDecideWhichAddressesAreAllowed) {
  struct Case {
    const char* setting;  // null: defaults
    const char* value;
    const char* address;  // null: the in-process address
    bool allowed;
  };
  const Case cases[] = {
      {nullptr, nullptr, "192.168.1.5:80", true},
      {nullptr, nullptr, "8.8.8.8:80", true},
      {nullptr, nullptr, "[2001:db8::1]:80", true},
      {nullptr, nullptr, nullptr, true},
      {"net.allow_lan_connections", "false", "192.168.1.5:80", false},
      {"net.allow_lan_connections", "false", "[fe80::1]:80", false},
      {"net.allow_lan_connections", "false", nullptr, false},
      {"net.allow_lan_connections", "false", "8.8.8.8:80", true},
      {"net.disable_ipv4", "true", "8.8.8.8:80", false},
      {"net.disable_ipv4", "true", "[2001:db8::1]:80", true},
      {"net.disable_ipv6", "true", "[2001:db8::1]:80", false},
      {"net.disable_ipv6", "true", "[::1]:80", false},
      {"net.disable_ipv6", "true", "10.1.2.3:80", true},
      {"net.disable_ipv6", "true", nullptr, true},
  };
  for (const Case& c : cases) {
    GlobalSettingsTest::SetUp();
    if (c.setting) {
      ASSERT_TRUE(SetSettingFromText(Id(c.setting), c.value)) << c.setting;
    }
    SockAddr address;
    if (c.address) {
      bool ok = false;
      address = SockAddr::Parse(c.address, &ok);
      ASSERT_TRUE(ok) << c.address;
    } else {
      address.family = SockAddr::kFamilyInProcess;
    }
    EXPECT_EQ(Network_IsAddressAllowed(address), c.allowed)
        << (c.setting ? c.setting : "defaults") << " " << (c.address ? c.address : "in-process");
  }
}

}  // namespace

}  // namespace zuza
