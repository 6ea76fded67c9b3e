// Which addresses lead back to this device's listeners: the listening port
// at the addresses they listen on, and addresses learnt to lead back here.

#include "discovery/own_addresses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netconfig/network_config.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/address_text.h"
#include "tracker_test_support.h"

namespace zuza {
namespace {

class OwnAddressesTest : public ::testing::Test {
 protected:
  OwnAddressesTest() {
    ForgetRememberedOwnAddresses();
    settings_.actual_bind_port.store(40000);
    NetworkInterfaceList interfaces;
    NetworkInterface& eth0 = interfaces["eth0"];
    eth0.name = "eth0";
    eth0.addresses.insert(Address("192.0.2.10"));
    eth0.addresses.insert(Address("[2001:db8::5]"));
    SetCachedNetworkInterfaces(interfaces);
  }
  ~OwnAddressesTest() override { ForgetRememberedOwnAddresses(); }

  bool IsOwn(const SockAddr& address) const { return IsOwnAddress(address, SettingsView(settings_)); }
  void Remember(const SockAddr& address) const { RememberOwnAddress(address, SettingsView(settings_)); }

  tracker_test::TrackerSettingsScope scope_;
  MainSettings settings_;
};

TEST_F(OwnAddressesTest, TheListeningPortAtAnAddressTheListenersHold) {
  struct Case {
    const char* address;
    bool own;
  };
  const Case cases[] = {
      {"127.0.0.1:40000", true},
      {"127.0.0.2:40000", true},  // every 127/8 address reaches a listener on 0.0.0.0
      {"0.0.0.0:40000", true},
      {"[::1]:40000", true},
      {"[::ffff:127.0.0.1]:40000", true},
      {"192.0.2.10:40000", true},
      {"[2001:db8::5]:40000", true},
      {"127.0.0.1:40001", false},
      {"192.0.2.10:39999", false},
      {"192.0.2.11:40000", false},  // another device of the network
      {"198.51.100.7:40000", false},
      {"[2001:db8::6]:40000", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsOwn(Address(c.address)), c.own) << c.address;

  SockAddr in_process;
  in_process.family = SockAddr::kFamilyInProcess;
  in_process.port = 40000;
  EXPECT_FALSE(IsOwn(in_process));

  // Not listening yet: nothing is this device's.
  settings_.actual_bind_port.store(0);
  EXPECT_FALSE(IsOwn(Address("127.0.0.1:0")));
}

TEST_F(OwnAddressesTest, ABindAddressIsTheOnlyOneOfItsFamily) {
  SetCachedLocalAddress(Address("192.0.2.10"));
  EXPECT_TRUE(IsOwn(Address("192.0.2.10:40000")));
  EXPECT_FALSE(IsOwn(Address("127.0.0.1:40000"))) << "another daemon may listen there";
  // The IPv6 listener still listens on every address.
  EXPECT_TRUE(IsOwn(Address("[::1]:40000")));
  // Without an IPv6 listener no IPv6 address is this device's.
  settings_.net_disable_incoming_ipv6.store(1);
  EXPECT_FALSE(IsOwn(Address("[::1]:40000")));
  EXPECT_FALSE(IsOwn(Address("[2001:db8::5]:40000")));
  EXPECT_TRUE(IsOwn(Address("192.0.2.10:40000")));
}

TEST_F(OwnAddressesTest, AnAddressLearntToLeadBackHoldsWhileThePortDoes) {
  const SockAddr forwarded = Address("198.51.100.7:4000");
  EXPECT_FALSE(IsOwn(forwarded));
  Remember(forwarded);
  EXPECT_TRUE(IsOwn(forwarded));
  EXPECT_FALSE(IsOwn(Address("198.51.100.7:4001")));
  // Listening elsewhere, the forwarding may lead to someone else now.
  settings_.actual_bind_port.store(40001);
  EXPECT_FALSE(IsOwn(forwarded));
  settings_.actual_bind_port.store(40000);
  EXPECT_TRUE(IsOwn(forwarded));

  // The list keeps the latest ones only.
  for (size_t i = 0; i < kMaxRememberedOwnAddresses; ++i) {
    Remember(Address(("203.0.113." + std::to_string(i + 1) + ":5000").c_str()));
  }
  EXPECT_FALSE(IsOwn(forwarded));
  EXPECT_TRUE(IsOwn(Address("203.0.113.1:5000")));
  EXPECT_TRUE(IsOwn(Address(("203.0.113." + std::to_string(kMaxRememberedOwnAddresses) + ":5000").c_str())));
}

}  // namespace
}  // namespace zuza
