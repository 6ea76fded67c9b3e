#pragma once
// The machine's network interfaces, and the local address that the
// bind_interface setting designates: that text may be an interface name, a
// MAC address or a list of address ranges ("10.0.0.0/8, [fd00::]/48"). Also
// the range readers and the setting's check.
//
// Every answer is built afresh from the operating system (getifaddrs, the
// MAC files under /sys/class/net, read through SystemFilePath); nothing is
// kept here. Any thread may call these.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/sockaddr.h"

namespace zuza {

struct NetworkInterface {
  std::string name;
  uint32_t index = 0;  // if_nametoindex; 0 when the system does not know it
  std::string mac;     // "aa:bb:cc:dd:ee:ff" as the system prints it, or empty
  // The first address found; the unspecified address of the preferred family
  // until one is.
  SockAddr primary;
  std::set<SockAddr, SockAddrLess> addresses;  // port 0; IPv6 with its scope id
  int32_t type = 0;                            // 0 wired, 1 wireless: always 0 here
};

// Same name, MAC text, primary address and address set (SockAddr::Equals:
// family, port and address bytes); index and type are not compared, so an
// interface that only got a new index is the same interface.
bool operator==(const NetworkInterface& a, const NetworkInterface& b);

// By name, in byte order.
using NetworkInterfaceList = std::map<std::string, NetworkInterface>;

// Filter bits of GetNetworkInterfaces: an address is left out when any bit
// given drops it.
inline constexpr uint32_t kSkipLoopbackAddresses = 1;  // 127.0.0.1 and ::1
inline constexpr uint32_t kSkipNonLocalAddresses = 2;  // those IsLocalAddress refuses
inline constexpr uint32_t kSkipLocalAddresses = 4;     // those IsLocalAddress accepts
inline constexpr uint32_t kSkipIPv4Addresses = 8;
inline constexpr uint32_t kSkipIPv6Addresses = 16;

// Every interface that has any address entry (so a link-layer one makes an
// interface without addresses), with its IPv4 and IPv6 addresses less those
// the filter bits drop; an interface whose addresses are all dropped is
// still listed. A listing that fails is logged and gives an empty list.
NetworkInterfaceList GetNetworkInterfaces(uint32_t filter = 0);

// The local address of the family (SockAddr::kFamilyIPv4 or kFamilyIPv6)
// that the bind_interface text designates, tried in this order: an interface
// of that exact name (its first address of the family, in address order);
// the first interface whose MAC text is exactly that text; the lowest
// address of the family that lies in one of the text's ranges. Otherwise,
// and for an empty or null text, the unspecified address of the preferred
// family, whatever family was asked for.
SockAddr GetBindAddress(const char* bind_interface, uint8_t family);
// The IPv4 bind address when there is one, else the IPv6 one.
SockAddr GetDefaultLocalAddress(const char* bind_interface);

// A loopback, link-local or private-network address, or an in-process one.
bool IsLocalAddress(const SockAddr& address);

// The bind address of the family when bind_interface designates one;
// otherwise, for IPv4, the first address (in the system's listing order) of
// an interface that is not a loopback one and whose IPv4 address is not zero.
// IPv6 has no such fallback. Nothing found, or no socket of the family can be
// opened: the unspecified address of the preferred family.
SockAddr GetLocalAddress(const char* bind_interface, uint8_t family);
// IPv4 first; IPv6 only when the IPv4 answer is unspecified.
SockAddr GetLocalAddress(const char* bind_interface);
// The IPv4 local address as a host-order number (0 when there is none).
uint32_t GetLocalIPv4(const char* bind_interface);
// The host-order netmask of the interface whose IPv4 address is ip
// (host order; 0 means GetLocalIPv4's); 255.255.255.0 when none matches or
// the query fails. At most 20 interfaces are looked at.
uint32_t GetNetmask(const char* bind_interface, uint32_t ip);
// The first host of the local IPv4 subnet: (local AND netmask) OR 1.
uint32_t GetGatewayGuess(const char* bind_interface);
// The MAC text of the first interface, by name, that carries the address
// (SockAddr::Equals: the port counts too, so normally 0); loopback addresses
// are never matched. "00:00:00:00:00:00" when no interface carries it.
std::string GetMacForAddress(const SockAddr& address);
// The first hardware address that is not all zeros, asking eth0, eth1,
// egiga0, egiga1 and then every listed interface; false when none has one.
bool GetMacAddress(uint8_t out[6]);
// Appends every interface address of the family (loopback included) in the
// system's listing order; false when the interfaces cannot be listed.
bool GetAddressesOfFamily(uint8_t family, std::vector<SockAddr>* out);
inline bool IsIPv6Supported() {
  return true;
}

struct IPv4RangeEntry {
  uint32_t address;  // host order
  int prefix_length;
};

struct IPv6RangeEntry {
  uint8_t address[16];  // network order
  int prefix_length;
};

// Every "a.b.c.d/n" in the text (one to three digits per octet, one or two
// prefix digits), in text order; anything between them is ignored, and an
// address that does not convert (an octet above 255) is skipped.
std::vector<IPv4RangeEntry> ParseIPv4Ranges(const char* text);
// Every bracketed IPv6 literal followed by "/" and one to three prefix digits,
// "[fe80::]/10"; the same rules.
std::vector<IPv6RangeEntry> ParseIPv6Ranges(const char* text);

// The check of bind_interface: 4 when an IPv4 range has a prefix above 32 or
// an IPv6 range one above 128, else 0 (a text without ranges is valid). A null
// text counts as empty.
int ValidateBindInterface(const char* text);

}  // namespace zuza
