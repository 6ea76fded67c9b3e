#pragma once
// SockAddr: the engine's socket address, 28 bytes laid out like the
// system's IPv6 socket address (family at offset 0, port in network byte
// order at 2). An IPv4 address keeps the system's IPv4 layout in its first
// 16 bytes; a default address has family 0. Two addresses are equal when
// both are IPv4 with equal ports and 4 address bytes, both IPv6 with equal
// ports and 16 address bytes (flow information and scope id aside), or both
// of family 0. A plain value: any thread may use it.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace zuza {

namespace Utp3 {

class SockAddr {
 public:
  SockAddr() = default;
  explicit SockAddr(const sockaddr_in& address) { std::memcpy(bytes_.data(), &address, sizeof(address)); }
  explicit SockAddr(const sockaddr_in6& address) { std::memcpy(bytes_.data(), &address, sizeof(address)); }

  uint16_t family() const {
    sa_family_t family;
    std::memcpy(&family, bytes_.data(), sizeof(family));
    return family;
  }
  // The system's IPv4 or IPv6 address; none for any other family.
  static std::optional<SockAddr> FromSystem(const sockaddr_storage& address) {
    switch (address.ss_family) {
      case AF_INET: {
        sockaddr_in ipv4;
        std::memcpy(&ipv4, &address, sizeof(ipv4));
        return SockAddr(ipv4);
      }
      case AF_INET6: {
        sockaddr_in6 ipv6;
        std::memcpy(&ipv6, &address, sizeof(ipv6));
        return SockAddr(ipv6);
      }
      default:
        return std::nullopt;
    }
  }
  // The length the system is given with an address of the family: 16 for
  // IPv4, 28 for IPv6, 0 for any other family.
  static socklen_t SystemLength(sa_family_t family) {
    switch (family) {
      case AF_INET:
        return sizeof(sockaddr_in);
      case AF_INET6:
        return sizeof(sockaddr_in6);
      default:
        return 0;
    }
  }
  socklen_t SystemLength() const { return SystemLength(family()); }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(bytes_.data()); }
  // The port in network byte order, as it lies at offset 2.
  uint16_t port() const {
    uint16_t port;
    std::memcpy(&port, bytes_.data() + kPortOffset, sizeof(port));
    return port;
  }

  bool operator==(const SockAddr& other) const {
    if (family() != other.family()) return false;
    switch (family()) {
      case AF_INET:
        return port() == other.port() && SameBytes(other, kIpv4AddressOffset, 4);
      case AF_INET6:
        return port() == other.port() && SameBytes(other, kIpv6AddressOffset, 16);
      case 0:
        return true;
      default:
        return false;
    }
  }

 private:
  static_assert(sizeof(sockaddr_in6) == 28 && sizeof(sockaddr_in) == 16);
  static constexpr size_t kPortOffset = 2;
  static constexpr size_t kIpv4AddressOffset = 4;
  static constexpr size_t kIpv6AddressOffset = 8;

  bool SameBytes(const SockAddr& other, size_t offset, size_t count) const {
    return std::memcmp(bytes_.data() + offset, other.bytes_.data() + offset, count) == 0;
  }

  alignas(sockaddr_in6) std::array<uint8_t, sizeof(sockaddr_in6)> bytes_{};
};

// The order of the receive thread's table of connected sockets: families
// numerically; within IPv4 or IPv6, the port as stored (a native reading of
// the network-order field), then the address bytes one by one. Addresses
// equal in this order are equal as values, apart from families other than
// IPv4, IPv6 and 0, which sort together.
inline std::strong_ordering CompareAddresses(const SockAddr& a, const SockAddr& b) {
  if (a.family() != b.family()) return a.family() <=> b.family();
  size_t offset = 0;
  size_t size = 0;
  switch (a.family()) {
    case AF_INET:
      offset = offsetof(sockaddr_in, sin_addr);
      size = sizeof(in_addr);
      break;
    case AF_INET6:
      offset = offsetof(sockaddr_in6, sin6_addr);
      size = sizeof(in6_addr);
      break;
    default:
      return std::strong_ordering::equal;
  }
  if (a.port() != b.port()) return a.port() <=> b.port();
  return std::memcmp(reinterpret_cast<const uint8_t*>(a.get()) + offset,
                     reinterpret_cast<const uint8_t*>(b.get()) + offset, size) <=> 0;
}

}  // namespace Utp3

}  // namespace zuza
