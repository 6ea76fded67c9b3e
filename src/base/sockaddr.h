#pragma once
// SockAddr: the one address type of the daemon, an IPv4 or IPv6 address with a
// port. IPv4 addresses are held in the mapped form ::ffff:a.b.c.d, so address
// bytes compare uniformly. The compact binary form (4, 6, 16 or 18 bytes,
// big-endian port) is how addresses travel in messages and stored state.
// Any thread may call these; an address is a plain value its holder owns.

#include <cstdint>
#include <cstring>

struct sockaddr;

namespace zuza {

class ByteVector;

// The process-wide IPv6 preference that picks the family of an unspecified
// address (InitAny's argument wherever the daemon makes one). Nothing in the
// daemon turns it on.
inline constexpr bool kPreferIPv6 = false;

#pragma pack(push, 1)
struct SockAddr {
  static constexpr uint8_t kFamilyIPv4 = 2;
  static constexpr uint8_t kFamilyIPv6 = 10;
  static constexpr uint8_t kFamilyInProcess = 6;

  uint8_t family = kFamilyIPv4;
  uint8_t address[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0};
  uint16_t port = 0;      // host order
  uint32_t scope_id = 0;  // IPv6 interface index; 0 for IPv4

  // 0.0.0.0 or, with prefer_ipv6, ::; port 0.
  void InitAny(bool prefer_ipv6);
  // A host-order IPv4 number.
  void SetIPv4(uint32_t ip, uint16_t port);
  // Family 2 when the bytes are IPv4-mapped.
  void SetIPv6(const uint8_t bytes[16], uint16_t port);

  bool IsV4Mapped() const { return family == kFamilyIPv6 && HasMappedPrefix(); }
  bool IsIPv4Form() const { return family == kFamilyIPv4 || IsV4Mapped(); }
  // The IPv4 bytes as a host-order number (mapped addresses included).
  uint32_t GetIPv4() const {
    return uint32_t(address[12]) << 24 | uint32_t(address[13]) << 16 | uint32_t(address[14]) << 8 |
           address[15];
  }
  // Family 2 with the same IPv4 bytes and port; any other address is reported
  // as an assertion failure and gives 0.0.0.0 port 0.
  SockAddr ToIPv4() const;

  // A system socket address: IPv4 in the mapped form, IPv6 with its scope
  // id, ports in host order. Any other family keeps only its family number
  // (the unspecified address bytes, port 0).
  static SockAddr FromSockaddr(const sockaddr* address);

  // Scope id ignored.
  bool Equals(const SockAddr& other) const {
    return this == &other || (family == other.family && port == other.port &&
                              memcmp(address, other.address, sizeof address) == 0);
  }

  // Private, loopback and link-local ranges: IPv4 (native or mapped)
  // 10.0.0.0/8, 192.168.0.0/16, 169.254.0.0/16, 172.16.0.0/12, 127.0.0.0/8;
  // IPv6 ::1 and fe80:: to feff:: (link-local and the old site-local range).
  bool IsLocalNetwork() const;
  // 127.0.0.1 exactly (native or mapped), or ::1; the rest of 127/8 is not.
  bool IsLoopback() const;
  // IPv4 169.254.0.0/16 (family 2 only) or IPv6 fe80::/10 (family 10 only).
  bool IsLinkLocal() const { return IsLinkLocalV4() || IsLinkLocalV6(); }
  bool IsLinkLocalV4() const;
  bool IsLinkLocalV6() const;

  // Total order: family, then the address bytes, then the port (scope id
  // ignored); negative, 0 or positive.
  int Compare(const SockAddr& other) const;
  // The sixteen address bytes alone, as memcmp orders them.
  int CompareIp(const SockAddr& other) const { return memcmp(address, other.address, sizeof address); }

  // The first address after the subnet: (address OR NOT netmask) + 1, the
  // carry running from the last byte (only the last four bytes for an IPv4
  // address). Family, port and scope id come from address.
  static SockAddr NextSubnetAddress(const SockAddr& address, const SockAddr& netmask);

  // Writes the compact form into out (at least 18 bytes); returns its length.
  int GetCompact(uint8_t* out, bool with_port) const;
  // Appends the compact form; returns its length.
  int AppendCompact(ByteVector* out, bool with_port) const;
  // Numeric text only, as configuration and peers give it: "[v6]:port",
  // "[v6]", "a.b.c.d:port", "a.b.c.d" or a bare IPv6 address; never a host
  // name. A bracketed or bare IPv4-mapped address gives family 2. A port that
  // is not a number reads as 0. Anything that does not parse, a port above
  // 65535 included, gives the unspecified address of the preferred family
  // with ok cleared.
  static SockAddr Parse(const char* text, bool* ok = nullptr);

  // Accepts 4, 6, 16 or 18 bytes; any other length clears address and port
  // and gives false (the family is left as it was).
  bool SetCompact(const uint8_t* bytes, size_t len);
  // SetCompact by the range's length, after clearing the port and scope id;
  // an empty range is not read.
  bool SetCompactRange(const uint8_t* begin, const uint8_t* end);

 private:
  bool HasMappedPrefix() const {
    static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return memcmp(address, kPrefix, sizeof kPrefix) == 0;
  }
};
#pragma pack(pop)

// SockAddr::Compare as an ordering, for sets and maps of addresses.
struct SockAddrLess {
  bool operator()(const SockAddr& a, const SockAddr& b) const { return a.Compare(b) < 0; }
};

}  // namespace zuza
