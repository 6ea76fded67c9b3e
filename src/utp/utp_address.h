#pragma once
// UtpAddress: the first-generation transport's peer and local address, 18
// bytes: the IPv6 address (an IPv4 address in its mapped form ::ffff:a.b.c.d)
// and the port in host order. Equality compares all 18 bytes. A plain value.

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zuza {

#pragma pack(push, 1)
struct UtpAddress {
  std::array<uint8_t, 16> address{};
  uint16_t port = 0;

  // IPv4 forms and IPv4-mapped IPv6 forms both give the mapped address;
  // another family or a length too short for its form gives nothing.
  static std::optional<UtpAddress> FromSockaddr(const sockaddr* address, socklen_t length);
  // A host-order IPv4 number.
  static UtpAddress FromIPv4(uint32_t ip, uint16_t port);

  bool IsIPv4Mapped() const;
  // The system form: IPv4 (16 bytes) for a mapped address, IPv6 (28) otherwise.
  socklen_t ToSockaddr(sockaddr_storage* out) const;
  // The system form copied into out, truncated to *length and out's size;
  // *length becomes the bytes copied.
  void CopySockaddr(std::span<uint8_t> out, socklen_t* length) const;
  // "1.2.3.4:6881" or "[::1]:6881".
  std::string ToString() const;

  bool operator==(const UtpAddress&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(UtpAddress) == 18);

}  // namespace zuza
