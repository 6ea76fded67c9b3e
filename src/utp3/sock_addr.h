#pragma once
// SockAddr: the engine's socket address, 28 bytes laid out like the
// system's IPv6 socket address (family at offset 0, port in network byte
// order at 2). An IPv4 address keeps the system's IPv4 layout in its first
// 16 bytes; a default address has family 0. A plain value: any thread may
// use it.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>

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
  // The length the system is given with the address: 16 for IPv4, 28 for
  // IPv6, 0 for any other family.
  socklen_t SystemLength() const {
    switch (family()) {
      case AF_INET:
        return sizeof(sockaddr_in);
      case AF_INET6:
        return sizeof(sockaddr_in6);
      default:
        return 0;
    }
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(bytes_.data()); }

 private:
  static_assert(sizeof(sockaddr_in6) == 28 && sizeof(sockaddr_in) == 16);
  alignas(sockaddr_in6) std::array<uint8_t, sizeof(sockaddr_in6)> bytes_{};
};

}  // namespace Utp3

}  // namespace zuza
