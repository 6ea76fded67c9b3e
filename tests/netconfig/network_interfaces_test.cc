#include "netconfig/network_interfaces.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/net_namespace.h"
#include "support/system_files_root.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

TEST(InterfaceRanges, IPv4RangesAnywhereInTheText) {
  std::vector<IPv4RangeEntry> ranges =
      ParseIPv4Ranges("10.0.0.0/8, 192.168.1.0/24 and 300.1.1.1/8;1.2.3.4/0");
  ASSERT_EQ(ranges.size(), 3u);  // 300.1.1.1 does not convert and is skipped
  EXPECT_EQ(ranges[0].address, 0x0A000000u);
  EXPECT_EQ(ranges[0].prefix_length, 8);
  EXPECT_EQ(ranges[1].address, 0xC0A80100u);
  EXPECT_EQ(ranges[1].prefix_length, 24);
  EXPECT_EQ(ranges[2].address, 0x01020304u);
  EXPECT_EQ(ranges[2].prefix_length, 0);

  EXPECT_TRUE(ParseIPv4Ranges("eth0").empty());
  EXPECT_TRUE(ParseIPv4Ranges("10.0.0.0").empty());
  EXPECT_TRUE(ParseIPv4Ranges("").empty());
  EXPECT_TRUE(ParseIPv4Ranges(nullptr).empty());
  // Two prefix digits at most: the third is left over.
  ASSERT_EQ(ParseIPv4Ranges("10.0.0.0/333").size(), 1u);
  EXPECT_EQ(ParseIPv4Ranges("10.0.0.0/333")[0].prefix_length, 33);
}

TEST(InterfaceRanges, IPv6RangesInBrackets) {
  std::vector<IPv6RangeEntry> ranges =
      ParseIPv6Ranges("[fd00::]/48,[fe80::1]/10 [::ffff:1.2.3.4]/96 fd00::/8");
  ASSERT_EQ(ranges.size(), 3u);
  const uint8_t fd00[16] = {0xfd, 0x00};
  EXPECT_EQ(memcmp(ranges[0].address, fd00, 16), 0);
  EXPECT_EQ(ranges[0].prefix_length, 48);
  EXPECT_EQ(ranges[1].address[0], 0xfe);
  EXPECT_EQ(ranges[1].address[15], 0x01);
  EXPECT_EQ(ranges[1].prefix_length, 10);
  const uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4};
  EXPECT_EQ(memcmp(ranges[2].address, mapped, 16), 0);
  EXPECT_EQ(ranges[2].prefix_length, 96);

  EXPECT_TRUE(ParseIPv6Ranges("[fe80::]").empty());
  EXPECT_TRUE(ParseIPv6Ranges("[nonsense]/64").empty());
  EXPECT_TRUE(ParseIPv6Ranges(nullptr).empty());
}

TEST(InterfaceRanges, ValidateBindInterface) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"192.168.0.0/24", 0},
      {"eth0", 0},
      {"00:11:22:33:44:55", 0},
      {"[fe80::]/10", 0},
      {"10.0.0.0/32", 0},
      {"[::]/128", 0},
      {"10.0.0.0/33", 4},
      {"eth0 10.0.0.0/8, 10.1.0.0/40", 4},
      {"[::]/129", 4},
      {"300.1.1.1/8", 0},  // skipped as unconvertible, so nothing to refuse
      {"", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidateBindInterface(c.text), c.expected) << (c.text ? c.text : "(null)");
  }
}

TEST(InterfaceRanges, LongTextsAreSearchedWhole) {
  std::string text(100000, 'x');
  text += " 10.0.0.0/40";
  EXPECT_EQ(ValidateBindInterface(text.c_str()), 4);
}

// The machine's own interfaces: every Linux machine, container or not, has
// "lo" with 127.0.0.1; IPv6 on it is checked only where the machine has it.
class MachineInterfaces : public ::testing::Test {
 protected:
  static SockAddr IPv4(uint32_t ip) {
    SockAddr address;
    address.SetIPv4(ip, 0);
    return address;
  }
  static SockAddr Loopback6() {
    SockAddr address;
    const uint8_t bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    address.SetIPv6(bytes, 0);
    return address;
  }
  static SockAddr Unspecified() {
    SockAddr address;
    address.InitAny(kPreferIPv6);
    return address;
  }
  static bool Same(const SockAddr& a, const SockAddr& b) { return a.Equals(b); }

  // A /sys/class/net tree giving lo the MAC text.
  void FakeMac(const std::string& text) { dir_.WriteFile("sys/class/net/lo/address", text); }

  MachineInterfaces() { dir_.MakeDirs("sys/class/net/lo"); }

  TempDir dir_;
  ScopedSystemFilesRoot root_{dir_.path()};
};

TEST_F(MachineInterfaces, ListsEachInterfaceWithItsAddresses) {
  FakeMac("02:00:5e:10:00:01\n");
  NetworkInterfaceList interfaces = GetNetworkInterfaces();
  auto lo = interfaces.find("lo");
  ASSERT_NE(lo, interfaces.end());
  EXPECT_EQ(lo->second.name, "lo");
  EXPECT_EQ(lo->second.index, if_nametoindex("lo"));
  EXPECT_EQ(lo->second.mac, "02:00:5e:10:00:01");
  EXPECT_EQ(lo->second.addresses.count(IPv4(0x7F000001)), 1u);
  EXPECT_FALSE(Same(lo->second.primary, Unspecified()));
  EXPECT_EQ(lo->second.type, 0);
  for (const auto& [name, interface] : interfaces) {
    EXPECT_EQ(interface.name, name);
    for (const SockAddr& address : interface.addresses) {
      EXPECT_TRUE(address.family == SockAddr::kFamilyIPv4 || address.family == SockAddr::kFamilyIPv6) << name;
      EXPECT_EQ(uint16_t{address.port}, 0) << name;
    }
  }
}

TEST_F(MachineInterfaces, MacTextsShorterThanAMacAreEmpty) {
  FakeMac("02:00:5e");
  EXPECT_EQ(GetNetworkInterfaces()["lo"].mac, "");
  std::filesystem::remove(dir_.Path("sys/class/net/lo/address"));
  EXPECT_EQ(GetNetworkInterfaces()["lo"].mac, "");
}

// Each filter bit drops its addresses and nothing else; an interface whose
// addresses all went stays listed.
TEST_F(MachineInterfaces, FilterBitsDropTheirAddresses) {
  const NetworkInterfaceList all = GetNetworkInterfaces();
  auto is_ipv4 = [](const SockAddr& a) { return a.family == SockAddr::kFamilyIPv4; };
  auto is_ipv6 = [](const SockAddr& a) { return a.family == SockAddr::kFamilyIPv6; };
  struct Case {
    uint32_t filter;
    std::function<bool(const SockAddr&)> dropped;
  };
  const Case cases[] = {
      {0, [](const SockAddr&) { return false; }},
      {kSkipLoopbackAddresses, [](const SockAddr& a) { return a.IsLoopback(); }},
      {kSkipNonLocalAddresses, [](const SockAddr& a) { return !IsLocalAddress(a); }},
      {kSkipLocalAddresses, [](const SockAddr& a) { return IsLocalAddress(a); }},
      {kSkipIPv4Addresses, is_ipv4},
      {kSkipIPv6Addresses, is_ipv6},
      {kSkipIPv4Addresses | kSkipIPv6Addresses, [](const SockAddr&) { return true; }},
      {kSkipLoopbackAddresses | kSkipIPv6Addresses,
       [&](const SockAddr& a) { return a.IsLoopback() || is_ipv6(a); }},
  };
  for (const Case& c : cases) {
    const NetworkInterfaceList filtered = GetNetworkInterfaces(c.filter);
    ASSERT_EQ(filtered.size(), all.size()) << c.filter;
    for (const auto& [name, interface] : all) {
      std::vector<SockAddr> expected;
      for (const SockAddr& address : interface.addresses) {
        if (!c.dropped(address)) expected.push_back(address);
      }
      const NetworkInterface& got = filtered.at(name);
      ASSERT_EQ(got.addresses.size(), expected.size()) << c.filter << " " << name;
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.addresses.begin(),
                             [](const SockAddr& a, const SockAddr& b) { return a.Equals(b); }))
          << c.filter << " " << name;
      // The primary address is a kept one, or unspecified when none is.
      if (expected.empty()) {
        EXPECT_TRUE(Same(got.primary, Unspecified())) << c.filter << " " << name;
      } else {
        EXPECT_EQ(got.addresses.count(got.primary), 1u) << c.filter << " " << name;
      }
    }
  }
  // The loopback interface keeps its place with an empty set.
  const NetworkInterfaceList watched = GetNetworkInterfaces(kSkipLoopbackAddresses);
  ASSERT_EQ(watched.count("lo"), 1u);
  EXPECT_EQ(watched.at("lo").addresses.count(IPv4(0x7F000001)), 0u);
}

TEST(NetworkInterfaceEquality, IndexAndTypeAreNotCompared) {
  NetworkInterface base;
  base.name = "eth0";
  base.index = 2;
  base.mac = "02:00:00:00:00:01";
  base.primary.SetIPv4(0xC0A80114, 0);
  base.addresses.insert(base.primary);
  SockAddr second;
  second.SetIPv4(0xC0A80115, 0);
  base.addresses.insert(second);

  struct Case {
    const char* what;
    std::function<void(NetworkInterface&)> change;
    bool equal;
  };
  const Case cases[] = {
      {"nothing", [](NetworkInterface&) {}, true},
      {"index", [](NetworkInterface& i) { i.index = 9; }, true},
      {"type", [](NetworkInterface& i) { i.type = 1; }, true},
      {"name", [](NetworkInterface& i) { i.name = "eth1"; }, false},
      {"mac", [](NetworkInterface& i) { i.mac.clear(); }, false},
      {"primary", [&](NetworkInterface& i) { i.primary = second; }, false},
      {"address removed", [&](NetworkInterface& i) { i.addresses.erase(second); }, false},
      {"address replaced",
       [&](NetworkInterface& i) {
         i.addresses.erase(second);
         SockAddr other;
         other.SetIPv4(0xC0A80116, 0);
         i.addresses.insert(other);
       },
       false},
      {"port of an address",
       [&](NetworkInterface& i) {
         i.addresses.erase(second);
         SockAddr with_port;
         with_port.SetIPv4(0xC0A80115, 80);
         i.addresses.insert(with_port);
       },
       false},
  };
  for (const Case& c : cases) {
    NetworkInterface changed = base;
    c.change(changed);
    EXPECT_EQ(changed == base, c.equal) << c.what;
    EXPECT_EQ(base == changed, c.equal) << c.what;
  }
}

TEST_F(MachineInterfaces, BindAddressByNameMacOrRange) {
  FakeMac("02:00:5e:10:00:01\n");
  NetworkInterfaceList interfaces = GetNetworkInterfaces();
  bool has_ipv6_loopback = interfaces["lo"].addresses.count(Loopback6()) > 0;
  SockAddr lowest_ipv4 = Unspecified();
  for (const auto& [name, interface] : interfaces) {
    for (const SockAddr& address : interface.addresses) {
      if (address.family != SockAddr::kFamilyIPv4) continue;
      if (Same(lowest_ipv4, Unspecified()) || address.Compare(lowest_ipv4) < 0) lowest_ipv4 = address;
    }
  }

  struct Case {
    const char* text;
    uint8_t family;
    SockAddr expected;
  };
  const Case cases[] = {
      {"lo", SockAddr::kFamilyIPv4, IPv4(0x7F000001)},
      {"lo", SockAddr::kFamilyIPv6, has_ipv6_loopback ? Loopback6() : Unspecified()},
      {"02:00:5e:10:00:01", SockAddr::kFamilyIPv4, IPv4(0x7F000001)},
      {"02:00:5E:10:00:01", SockAddr::kFamilyIPv4, Unspecified()},  // MACs compare exactly
      {"127.0.0.0/8", SockAddr::kFamilyIPv4, IPv4(0x7F000001)},
      {"10.0.0.0/8, 127.0.0.0/8", SockAddr::kFamilyIPv4, IPv4(0x7F000001)},
      {"0.0.0.0/0", SockAddr::kFamilyIPv4, lowest_ipv4},
      {"127.0.0.0/8", SockAddr::kFamilyIPv6, Unspecified()},
      {"[::1]/128", SockAddr::kFamilyIPv6, has_ipv6_loopback ? Loopback6() : Unspecified()},
      {"127.0.0.0/99", SockAddr::kFamilyIPv4, Unspecified()},  // no check ran: never a match
      {"no-such-interface0", SockAddr::kFamilyIPv4, Unspecified()},
      {"", SockAddr::kFamilyIPv4, Unspecified()},
      {nullptr, SockAddr::kFamilyIPv6, Unspecified()},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Same(GetBindAddress(c.text, c.family), c.expected))
        << (c.text ? c.text : "null") << " " << int(c.family);
  }

  EXPECT_TRUE(Same(GetDefaultLocalAddress("lo"), IPv4(0x7F000001)));
  EXPECT_TRUE(Same(GetDefaultLocalAddress("[::1]/128"), has_ipv6_loopback ? Loopback6() : Unspecified()));
  EXPECT_TRUE(Same(GetDefaultLocalAddress(""), Unspecified()));
}

TEST(LocalAddress, LocalNetworksAndTheInProcessFamily) {
  struct Case {
    const char* text;
    bool local;
  };
  const Case cases[] = {
      {"10.1.2.3", true}, {"172.31.255.255", true},  {"172.32.0.0", false}, {"fec0::1", true},
      {"fc00::1", false}, {"::ffff:10.1.2.3", true}, {"127.0.0.2", true},   {"8.8.4.4", false},
  };
  for (const Case& c : cases) {
    bool ok = false;
    SockAddr address = SockAddr::Parse(c.text, &ok);
    ASSERT_TRUE(ok) << c.text;
    EXPECT_EQ(IsLocalAddress(address), c.local) << c.text;
  }
  SockAddr in_process;
  in_process.family = SockAddr::kFamilyInProcess;
  in_process.address[0] = 0x42;
  EXPECT_TRUE(IsLocalAddress(in_process));
  EXPECT_TRUE(IsIPv6Supported());
}

// The local-address helpers ask the system; in a network namespace of its
// own, with one veth pair the test configures (both ends with one MAC, only
// one with an address), their answers are known.
std::string LocalAddressFindings() {
  char line[512];
  SockAddr local = GetLocalAddress(nullptr, SockAddr::kFamilyIPv4);
  SockAddr local6 = GetLocalAddress(nullptr, SockAddr::kFamilyIPv6);
  SockAddr bound = GetLocalAddress("lo");
  uint8_t mac[6] = {};
  bool has_mac = GetMacAddress(mac);
  std::vector<SockAddr> v4;
  bool listed = GetAddressesOfFamily(SockAddr::kFamilyIPv4, &v4);
  snprintf(line, sizeof line,
           "local=%08x/%u local6=%u bound=%08x ipv4=%08x mask=%08x lomask=%08x nomask=%08x gw=%08x "
           "mac=%d:%02x%02x%02x%02x%02x%02x v4=%d:%zu",
           local.GetIPv4(), local.family, local6.family, bound.GetIPv4(), GetLocalIPv4(nullptr),
           GetNetmask(nullptr, 0), GetNetmask(nullptr, 0x7F000001), GetNetmask(nullptr, 0x01020304),
           GetGatewayGuess(nullptr), has_mac, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], listed, v4.size());
  std::string out = line;
  for (const SockAddr& address : v4) {
    snprintf(line, sizeof line, " %08x", address.GetIPv4());
    out += line;
  }
  return out;
}

TEST(LocalAddress, HelpersInANamespaceWithOneInterface) {
  std::optional<std::string> findings = RunInNetworkNamespace(
      &LocalAddressFindings,
      "ip link set lo up && ip link add zz0 type veth peer name zz1 && "
      "ip link set zz0 address 02:00:00:00:00:07 && ip link set zz1 address 02:00:00:00:00:07 && "
      "ip addr add 10.9.8.7/20 dev zz0 && ip link set zz0 up");
  if (!findings) GTEST_SKIP() << "no network namespace with a veth pair here";
  // The loopback interface is skipped by the fallback, yet named by
  // bind_interface; a netmask is found by the interface's address, and an
  // address no interface has gets the default 255.255.255.0.
  EXPECT_EQ(*findings,
            "local=0a090807/2 local6=2 bound=7f000001 ipv4=0a090807 mask=fffff000 lomask=ff000000 "
            "nomask=ffffff00 gw=0a090001 mac=1:020000000007 v4=1:2 7f000001 0a090807");
}

// An address's MAC is the one the interface table gives the interface that
// carries it, in a namespace whose interfaces the test makes: zz0 carries
// an IPv4 and an IPv6 address, its peer zz1 none, and loopback is never
// matched although the table gives lo a MAC too.
TEST(MacForAddress, TheInterfaceCarryingTheAddressGivesItsMac) {
  ScopedNetworkNamespace isolated;
  if (!isolated.entered() ||
      system("ip link add zz0 type veth peer name zz1 && ip addr add 10.9.8.7/20 dev zz0 && "
             "ip addr add fd00::7/64 dev zz0 nodad && ip link set zz0 up") != 0) {
    GTEST_SKIP() << "no network namespace with a veth pair here";
  }
  TempDir dir;
  for (const auto& [name, mac] : {std::pair<const char*, const char*>{"zz0", "02:00:5e:10:00:07\n"},
                                  {"zz1", "02:00:5e:10:00:01\n"},
                                  {"lo", "02:00:5e:10:00:99\n"}}) {
    dir.MakeDirs(std::string("sys/class/net/") + name);
    dir.WriteFile(std::string("sys/class/net/") + name + "/address", mac);
  }
  ScopedSystemFilesRoot root(dir.path());
  const struct {
    const char* address;
    const char* mac;
  } cases[] = {
      {"10.9.8.7", "02:00:5e:10:00:07"},
      {"[fd00::7]", "02:00:5e:10:00:07"},
      {"10.9.8.7:80", "00:00:00:00:00:00"},  // the port counts
      {"10.9.8.8", "00:00:00:00:00:00"},
      {"127.0.0.1", "00:00:00:00:00:00"},
      {"0.0.0.0", "00:00:00:00:00:00"},
  };
  for (const auto& c : cases) {
    bool ok = false;
    const SockAddr address = SockAddr::Parse(c.address, &ok);
    ASSERT_TRUE(ok) << c.address;
    EXPECT_EQ(GetMacForAddress(address), c.mac) << c.address;
  }
}

}  // namespace

}  // namespace zuza
