#include "utp/utp_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "base/sockaddr.h"
#include "base/strfmt.h"

namespace zuza {

namespace {

constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

std::optional<UtpAddress> UtpAddress::FromSockaddr(const sockaddr* address, socklen_t length) {
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sa_family_t))) {
    return std::nullopt;
  }
  UtpAddress result;
  if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in;
    std::memcpy(&in, address, sizeof(in));
    std::memcpy(result.address.data(), kMappedPrefix.data(), kMappedPrefix.size());
    std::memcpy(result.address.data() + 12, &in.sin_addr, 4);
    result.port = ntohs(in.sin_port);
    return result;
  }
  if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6;
    std::memcpy(&in6, address, sizeof(in6));
    std::memcpy(result.address.data(), &in6.sin6_addr, 16);
    result.port = ntohs(in6.sin6_port);
    return result;
  }
  return std::nullopt;
}

UtpAddress UtpAddress::FromIPv4(uint32_t ip, uint16_t port) {
  UtpAddress result;
  std::memcpy(result.address.data(), kMappedPrefix.data(), kMappedPrefix.size());
  result.address[12] = static_cast<uint8_t>(ip >> 24);
  result.address[13] = static_cast<uint8_t>(ip >> 16);
  result.address[14] = static_cast<uint8_t>(ip >> 8);
  result.address[15] = static_cast<uint8_t>(ip);
  result.port = port;
  return result;
}

bool UtpAddress::IsIPv4Mapped() const {
  return std::memcmp(address.data(), kMappedPrefix.data(), kMappedPrefix.size()) == 0;
}

socklen_t UtpAddress::ToSockaddr(sockaddr_storage* out) const {
  std::memset(out, 0, sizeof(*out));
  if (IsIPv4Mapped()) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    std::memcpy(&in.sin_addr, address.data() + 12, 4);
    std::memcpy(out, &in, sizeof(in));
    return sizeof(in);
  }
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  std::memcpy(&in6.sin6_addr, address.data(), 16);
  std::memcpy(out, &in6, sizeof(in6));
  return sizeof(in6);
}

std::string UtpAddress::ToString() const {
  SockAddr text_form;
  text_form.SetIPv6(address.data(), port);
  return FormatString("%A", &text_form);
}

void UtpAddress::CopySockaddr(std::span<uint8_t> out, socklen_t* length) const {
  sockaddr_storage storage;
  socklen_t full = ToSockaddr(&storage);
  size_t copied = std::min({static_cast<size_t>(full), static_cast<size_t>(*length), out.size()});
  std::memcpy(out.data(), &storage, copied);
  *length = static_cast<socklen_t>(copied);
}

}  // namespace zuza
