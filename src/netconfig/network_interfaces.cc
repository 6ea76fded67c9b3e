#include "netconfig/network_interfaces.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/address_text.h"
#include "base/log.h"
#include "base/std_regex.h"
#include "base/strfmt.h"
#include "base/string.h"
#include "platform/descriptor_io.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/system_files.h"
#include "platform/unique_fd.h"

namespace zuza {

namespace {

// Group 1 is the address, group 2 the prefix length.
const char kIPv4RangePattern[] = R"re(([0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3})/([0-9]{1,2}))re";

const char kIPv6RangePattern[] =
    R"re(\[((?:(?:(?:[0-9a-fA-F]{1,4}:){6})re"
    R"re(|::(?:[0-9a-fA-F]{1,4}:){5})re"
    R"re(|(?:[0-9a-fA-F]{1,4})?::(?:[0-9a-fA-F]{1,4}:){4})re"
    R"re(|(?:(?:[0-9a-fA-F]{1,4}:){0,1}[0-9a-fA-F]{1,4})?::(?:[0-9a-fA-F]{1,4}:){3})re"
    R"re(|(?:(?:[0-9a-fA-F]{1,4}:){0,2}[0-9a-fA-F]{1,4})?::(?:[0-9a-fA-F]{1,4}:){2})re"
    R"re(|(?:(?:[0-9a-fA-F]{1,4}:){0,3}[0-9a-fA-F]{1,4})?::(?:[0-9a-fA-F]{1,4}:))re"
    R"re(|(?:(?:[0-9a-fA-F]{1,4}:){0,4}[0-9a-fA-F]{1,4})?::))re"
    R"re((?:[0-9a-fA-F]{1,4}:[0-9a-fA-F]{1,4})re"
    R"re(|(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9])\.){3}(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9]))))re"
    R"re(|(?:(?:[0-9a-fA-F]{1,4}:){0,5}[0-9a-fA-F]{1,4})?::[0-9a-fA-F]{1,4})re"
    R"re(|(?:(?:[0-9a-fA-F]{1,4}:){0,6}[0-9a-fA-F]{1,4})?::))\]/([0-9]{1,3}))re";

// The ranges make(address text, prefix length) accepts, for every match in
// text order, searching on from the end of each. The patterns are fixed and
// their matches short, so the library's limits are never reached; if they
// were, the ranges found so far stand.
template <typename Entry, typename Make>
std::vector<Entry> ParseRanges(const char* text, const std::regex& pattern, Make make) {
  std::vector<Entry> ranges;
  if (!text) return ranges;
  const char* end = text + strlen(text);
  try {
    for (std::cregex_iterator it(text, end, pattern), last; it != last; ++it) {
      std::optional<Entry> entry =
          make((*it)[1].str(), static_cast<int>(strtol((*it)[2].str().c_str(), nullptr, 10)));
      if (entry) ranges.push_back(*entry);
    }
  } catch (const std::regex_error&) {
  }
  return ranges;
}

constexpr uint32_t kNetworkLog = 1;
// "aa:bb:cc:dd:ee:ff"
constexpr uint32_t kMacTextLength = 17;

SockAddr Unspecified() {
  SockAddr address;
  address.InitAny(kPreferIPv6);
  return address;
}

bool IsUnspecified(const SockAddr& address) {
  static const uint8_t kZeros[16] = {};
  if (address.family == SockAddr::kFamilyIPv4) return address.GetIPv4() == 0;
  return address.family == SockAddr::kFamilyIPv6 && memcmp(address.address, kZeros, sizeof kZeros) == 0;
}

// Empty unless the file holds at least the 17 characters of a MAC text.
std::string ReadMac(const std::string& name) {
  std::string path = SystemFilePath(FormatString("/sys/class/net/%S/address", name.c_str()).c_str());
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::string();
  char text[kMacTextLength];
  std::optional<size_t> read = ReadFileDescriptor(fd.Get(), text, kMacTextLength, nullptr, false);
  return read == kMacTextLength ? TrimWhitespace(std::string(text, kMacTextLength)) : std::string();
}

bool InIPv4Range(uint32_t address, const IPv4RangeEntry& range) {
  if (range.prefix_length < 0 || range.prefix_length > 32) return false;
  if (range.prefix_length == 0) return true;
  return ((address ^ range.address) >> (32 - range.prefix_length)) == 0;
}

bool InIPv6Range(const uint8_t* address, const IPv6RangeEntry& range) {
  if (range.prefix_length < 0 || range.prefix_length > 128) return false;
  int whole = range.prefix_length / 8;
  if (memcmp(address, range.address, static_cast<size_t>(whole)) != 0) return false;
  int rest = range.prefix_length % 8;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return ((address[whole] ^ range.address[whole]) & mask) == 0;
}

bool IsKeptFamily(const sockaddr* address) {
  return address->sa_family == AF_INET || address->sa_family == AF_INET6;
}

bool IsFilteredOut(const SockAddr& address, uint32_t filter) {
  if ((filter & kSkipLoopbackAddresses) && address.IsLoopback()) return true;
  if (filter & (kSkipNonLocalAddresses | kSkipLocalAddresses)) {
    const bool local = IsLocalAddress(address);
    if ((filter & kSkipNonLocalAddresses) && !local) return true;
    if ((filter & kSkipLocalAddresses) && local) return true;
  }
  if ((filter & kSkipIPv4Addresses) && address.family == SockAddr::kFamilyIPv4) return true;
  return (filter & kSkipIPv6Addresses) && address.family == SockAddr::kFamilyIPv6;
}

// The first address of the family in the interface's order.
const SockAddr* FirstOfFamily(const NetworkInterface& interface, uint8_t family) {
  for (const SockAddr& address : interface.addresses) {
    if (address.family == family) return &address;
  }
  return nullptr;
}

std::set<SockAddr, SockAddrLess> AddressesInRanges(const NetworkInterfaceList& interfaces, const char* text,
                                                   uint8_t family) {
  std::set<SockAddr, SockAddrLess> candidates;
  std::vector<IPv4RangeEntry> ipv4 =
      family == SockAddr::kFamilyIPv4 ? ParseIPv4Ranges(text) : std::vector<IPv4RangeEntry>();
  std::vector<IPv6RangeEntry> ipv6 =
      family == SockAddr::kFamilyIPv6 ? ParseIPv6Ranges(text) : std::vector<IPv6RangeEntry>();
  for (const auto& [name, interface] : interfaces) {
    for (const SockAddr& address : interface.addresses) {
      if (address.family != family) continue;
      for (const IPv4RangeEntry& range : ipv4) {
        if (InIPv4Range(address.GetIPv4(), range)) candidates.insert(address);
      }
      for (const IPv6RangeEntry& range : ipv6) {
        if (InIPv6Range(address.address, range)) candidates.insert(address);
      }
    }
  }
  return candidates;
}

}  // namespace

bool operator==(const NetworkInterface& a, const NetworkInterface& b) {
  return a.name == b.name && a.mac == b.mac && a.primary.Equals(b.primary) &&
         std::equal(a.addresses.begin(), a.addresses.end(), b.addresses.begin(), b.addresses.end(),
                    [](const SockAddr& x, const SockAddr& y) { return x.Equals(y); });
}

NetworkInterfaceList GetNetworkInterfaces(uint32_t filter) {
  NetworkInterfaceList interfaces;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    int error = errno;
    LogMasked(kNetworkLog, "failed to list network interfaces: %d (%s)", error,
              GetErrorString(error).c_str());
    LOG_ASSERT(false);
    return interfaces;
  }
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || !entry->ifa_name) continue;
    auto [it, created] = interfaces.try_emplace(entry->ifa_name);
    NetworkInterface& interface = it->second;
    if (created) {
      interface.name = entry->ifa_name;
      interface.index = if_nametoindex(entry->ifa_name);
      interface.mac = ReadMac(interface.name);
      interface.primary = Unspecified();
    }
    // Link-layer entries and other families name the interface but give no
    // address.
    if (!IsKeptFamily(entry->ifa_addr)) continue;
    SockAddr address = SockAddr::FromSockaddr(entry->ifa_addr);
    address.port = 0;
    if (IsFilteredOut(address, filter)) continue;
    interface.addresses.insert(address);
    if (IsUnspecified(interface.primary)) interface.primary = address;
  }
  freeifaddrs(list);
  return interfaces;
}

SockAddr GetBindAddress(const char* bind_interface, uint8_t family) {
  if (!bind_interface || !*bind_interface) return Unspecified();
  NetworkInterfaceList interfaces = GetNetworkInterfaces();
  auto named = interfaces.find(bind_interface);
  if (named != interfaces.end()) {
    if (const SockAddr* address = FirstOfFamily(named->second, family)) return *address;
  }
  for (const auto& [name, interface] : interfaces) {
    if (interface.mac != bind_interface) continue;
    if (const SockAddr* address = FirstOfFamily(interface, family)) return *address;
    break;
  }
  std::set<SockAddr, SockAddrLess> candidates = AddressesInRanges(interfaces, bind_interface, family);
  return candidates.empty() ? Unspecified() : *candidates.begin();
}

SockAddr GetDefaultLocalAddress(const char* bind_interface) {
  SockAddr ipv4 = GetBindAddress(bind_interface, SockAddr::kFamilyIPv4);
  return IsUnspecified(ipv4) ? GetBindAddress(bind_interface, SockAddr::kFamilyIPv6) : ipv4;
}

bool IsLocalAddress(const SockAddr& address) {
  return address.IsLocalNetwork() || address.family == SockAddr::kFamilyInProcess;
}

SockAddr GetLocalAddress(const char* bind_interface, uint8_t family) {
  SockAddr bound = GetBindAddress(bind_interface, family);
  if (!IsUnspecified(bound)) return bound;
  // The query needs the family to be usable on this machine at all.
  UniqueFd probe(socket(family == SockAddr::kFamilyIPv4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!probe.IsValid()) return Unspecified();
  if (family != SockAddr::kFamilyIPv4) return Unspecified();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return Unspecified();
  SockAddr found = Unspecified();
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_LOOPBACK))
      continue;
    SockAddr address = SockAddr::FromSockaddr(entry->ifa_addr);
    if (address.GetIPv4() == 0) continue;
    address.port = 0;
    found = address;
    break;
  }
  freeifaddrs(list);
  return found;
}

SockAddr GetLocalAddress(const char* bind_interface) {
  SockAddr ipv4 = GetLocalAddress(bind_interface, SockAddr::kFamilyIPv4);
  return IsUnspecified(ipv4) ? GetLocalAddress(bind_interface, SockAddr::kFamilyIPv6) : ipv4;
}

uint32_t GetLocalIPv4(const char* bind_interface) {
  SockAddr local = GetLocalAddress(bind_interface, SockAddr::kFamilyIPv4);
  return local.IsIPv4Form() ? local.GetIPv4() : 0;
}

uint32_t GetNetmask(const char* bind_interface, uint32_t ip) {
  constexpr uint32_t kDefaultNetmask = 0xFFFFFF00;
  if (ip == 0) ip = GetLocalIPv4(bind_interface);
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.IsValid()) return kDefaultNetmask;
  std::array<ifreq, 20> requests{};
  ifconf config{};
  config.ifc_len = static_cast<int>(sizeof requests);
  config.ifc_req = requests.data();
  if (ioctl(fd.Get(), SIOCGIFCONF, &config) != 0) return kDefaultNetmask;
  const size_t count = std::min(requests.size(), static_cast<size_t>(config.ifc_len) / sizeof(ifreq));
  for (size_t i = 0; i < count; ++i) {
    ifreq request{};
    memcpy(request.ifr_name, requests[i].ifr_name, sizeof request.ifr_name);
    if (ioctl(fd.Get(), SIOCGIFADDR, &request) != 0 || request.ifr_addr.sa_family != AF_INET) continue;
    if (SockAddr::FromSockaddr(&request.ifr_addr).GetIPv4() != ip) continue;
    if (ioctl(fd.Get(), SIOCGIFNETMASK, &request) != 0) return kDefaultNetmask;
    return SockAddr::FromSockaddr(&request.ifr_netmask).GetIPv4();
  }
  return kDefaultNetmask;
}

uint32_t GetGatewayGuess(const char* bind_interface) {
  uint32_t local = GetLocalIPv4(bind_interface);
  return (local & GetNetmask(bind_interface, local)) | 1;
}

std::string GetMacForAddress(const SockAddr& address) {
  for (const auto& [name, interface] : GetNetworkInterfaces(kSkipLoopbackAddresses)) {
    for (const SockAddr& held : interface.addresses) {
      if (held.Equals(address)) return interface.mac;
    }
  }
  return "00:00:00:00:00:00";
}

bool GetMacAddress(uint8_t out[6]) {
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!LOG_ASSERT(fd.IsValid())) return false;
  auto ask = [&](const char* name) {
    ifreq request{};
    if (strlen(name) >= sizeof request.ifr_name) return false;
    strcpy(request.ifr_name, name);
    if (ioctl(fd.Get(), SIOCGIFHWADDR, &request) != 0) return false;
    static const uint8_t kZeros[6] = {};
    if (memcmp(request.ifr_hwaddr.sa_data, kZeros, 6) == 0) return false;
    memcpy(out, request.ifr_hwaddr.sa_data, 6);
    return true;
  };
  for (const char* name : {"eth0", "eth1", "egiga0", "egiga1"}) {
    if (ask(name)) return true;
  }
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    if (entry->ifa_name) found = ask(entry->ifa_name);
  }
  freeifaddrs(list);
  return found;
}

bool GetAddressesOfFamily(uint8_t family, std::vector<SockAddr>* out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  const int system_family = family == SockAddr::kFamilyIPv4 ? AF_INET : AF_INET6;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != system_family) continue;
    SockAddr address = SockAddr::FromSockaddr(entry->ifa_addr);
    address.port = 0;
    out->push_back(address);
  }
  freeifaddrs(list);
  return true;
}

std::vector<IPv4RangeEntry> ParseIPv4Ranges(const char* text) {
  static const std::regex pattern(kIPv4RangePattern, std::regex::ECMAScript);
  return ParseRanges<IPv4RangeEntry>(
      text, pattern, [](const std::string& address, int prefix_length) -> std::optional<IPv4RangeEntry> {
        in_addr parsed;
        if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return std::nullopt;
        return IPv4RangeEntry{ntohl(parsed.s_addr), prefix_length};
      });
}

std::vector<IPv6RangeEntry> ParseIPv6Ranges(const char* text) {
  static const std::regex pattern(kIPv6RangePattern, std::regex::ECMAScript);
  return ParseRanges<IPv6RangeEntry>(
      text, pattern, [](const std::string& address, int prefix_length) -> std::optional<IPv6RangeEntry> {
        bool ok;
        std::array<uint8_t, 16> bytes = ParseIPv6(address.c_str(), &ok);
        if (!ok) return std::nullopt;
        IPv6RangeEntry entry;
        memcpy(entry.address, bytes.data(), bytes.size());
        entry.prefix_length = prefix_length;
        return entry;
      });
}

int ValidateBindInterface(const char* text) {
  for (const IPv4RangeEntry& range : ParseIPv4Ranges(text)) {
    if (range.prefix_length > 32) return 4;
  }
  for (const IPv6RangeEntry& range : ParseIPv6Ranges(text)) {
    if (range.prefix_length > 128) return 4;
  }
  return 0;
}

}  // namespace zuza
