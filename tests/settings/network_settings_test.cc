#include "settings/network_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/main_thread_command.h"
#include "global_settings_test.h"
#include "netconfig/network_config.h"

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
