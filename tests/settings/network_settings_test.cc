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

}  // namespace

}  // namespace zuza
