#include "base/sockaddr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/address_text.h"
#include "base/bytevector.h"
#include "base/log.h"

namespace zuza {

namespace {

// Address texts are worked on in a scratch copy that, with its NUL, stays
// below this size; no valid address comes near it.
constexpr size_t kMaxAddressText = 250000;

// The decimal port after an address: leading digits as strtol reads them, 0
// when there are none. A value outside 0..65535 is refused rather than cut to
// 16 bits, which would name a different port.
bool ParsePort(const char* text, uint16_t* port) {
  errno = 0;
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  if (end == text) value = 0;
  if (errno == ERANGE || value < 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

bool ParseAddressText(const char* text, SockAddr* out) {
  if (strnlen(text, kMaxAddressText) >= kMaxAddressText) return false;
  bool ok = false;
  uint16_t port = 0;
  if (text[0] == '[') {
    const char* close = strrchr(text, ']');
    if (!close) return false;
    std::string inner(text + 1, static_cast<size_t>(close - text - 1));
    std::array<uint8_t, 16> bytes = ParseIPv6(inner.c_str(), &ok);
    if (!ok) return false;
    if (close[1] == ':' && !ParsePort(close + 2, &port)) return false;
    out->SetIPv6(bytes.data(), port);
    return true;
  }
  const char* colon = strchr(text, ':');
  if (!colon) {
    uint32_t ip = ParseIPv4(text, &ok);
    if (ok) out->SetIPv4(ip, 0);
    return ok;
  }
  if (!strchr(colon + 1, ':')) {
    std::string host(text, static_cast<size_t>(colon - text));
    uint32_t ip = ParseIPv4(host.c_str(), &ok);
    if (!ok || !ParsePort(colon + 1, &port)) return false;
    out->SetIPv4(ip, port);
    return true;
  }
  std::array<uint8_t, 16> bytes = ParseIPv6(text, &ok);
  if (ok) out->SetIPv6(bytes.data(), 0);
  return ok;
}

}  // namespace

void SockAddr::InitAny(bool prefer_ipv6) {
  if (prefer_ipv6) {
    family = kFamilyIPv6;
    memset(address, 0, sizeof address);
    port = 0;
    scope_id = 0;
  } else {
    SetIPv4(0, 0);
  }
}

void SockAddr::SetIPv4(uint32_t ip, uint16_t new_port) {
  family = kFamilyIPv4;
  memset(address, 0, 10);
  address[10] = address[11] = 0xff;
  address[12] = uint8_t(ip >> 24);
  address[13] = uint8_t(ip >> 16);
  address[14] = uint8_t(ip >> 8);
  address[15] = uint8_t(ip);
  port = new_port;
  scope_id = 0;
}

void SockAddr::SetIPv6(const uint8_t bytes[16], uint16_t new_port) {
  memcpy(address, bytes, sizeof address);
  family = HasMappedPrefix() ? kFamilyIPv4 : kFamilyIPv6;
  port = new_port;
  scope_id = 0;
}

SockAddr SockAddr::ToIPv4() const {
  SockAddr result;
  if (!LOG_ASSERT(IsIPv4Form())) return result;
  result.SetIPv4(GetIPv4(), port);
  return result;
}

SockAddr SockAddr::FromSockaddr(const sockaddr* system_address) {
  SockAddr result;
  if (system_address->sa_family == AF_INET) {
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(system_address);
    result.SetIPv4(ntohl(ipv4->sin_addr.s_addr), ntohs(ipv4->sin_port));
  } else if (system_address->sa_family == AF_INET6) {
    const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(system_address);
    result.family = kFamilyIPv6;
    memcpy(result.address, ipv6->sin6_addr.s6_addr, sizeof result.address);
    result.port = ntohs(ipv6->sin6_port);
    result.scope_id = ipv6->sin6_scope_id;
  } else {
    result.family = static_cast<uint8_t>(system_address->sa_family);
    memset(result.address, 0, sizeof result.address);
  }
  return result;
}

bool SockAddr::IsLocalNetwork() const {
  if (IsIPv4Form()) {
    const uint32_t ip = GetIPv4();
    return (ip >> 24) == 10 || (ip >> 20) == (172u << 4 | 1) || (ip >> 16) == (192u << 8 | 168) ||
           (ip >> 16) == (169u << 8 | 254) || (ip >> 24) == 127;
  }
  if (family != kFamilyIPv6) return false;
  static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return memcmp(address, kLoopback, sizeof kLoopback) == 0 ||
         (address[0] == 0xfe && (address[1] & 0x80) != 0);
}

bool SockAddr::IsLoopback() const {
  if (IsIPv4Form()) return GetIPv4() == 0x7F000001;
  static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return family == kFamilyIPv6 && memcmp(address, kLoopback, sizeof kLoopback) == 0;
}

bool SockAddr::IsLinkLocalV4() const {
  return family == kFamilyIPv4 && (GetIPv4() >> 16) == (169u << 8 | 254);
}

bool SockAddr::IsLinkLocalV6() const {
  return family == kFamilyIPv6 && address[0] == 0xfe && (address[1] & 0xc0) == 0x80;
}

SockAddr SockAddr::NextSubnetAddress(const SockAddr& address, const SockAddr& netmask) {
  SockAddr result = address;
  const int first = address.family == kFamilyIPv4 ? 12 : 0;
  unsigned carry = 1;
  for (int i = 15; i >= first && carry; --i) {
    unsigned sum = unsigned(address.address[i] | uint8_t(~netmask.address[i])) + carry;
    result.address[i] = uint8_t(sum);
    carry = sum >> 8;
  }
  return result;
}

int SockAddr::Compare(const SockAddr& other) const {
  if (this == &other) return 0;
  if (family != other.family) return family < other.family ? -1 : 1;
  if (int bytes = memcmp(address, other.address, sizeof address)) return bytes;
  if (port != other.port) return port < other.port ? -1 : 1;
  return 0;
}

SockAddr SockAddr::Parse(const char* text, bool* ok) {
  SockAddr result;
  bool parsed = text && ParseAddressText(text, &result);
  if (!parsed) result.InitAny(kPreferIPv6);
  if (ok) *ok = parsed;
  return result;
}

int SockAddr::GetCompact(uint8_t* out, bool with_port) const {
  int len;
  if (family == kFamilyIPv4) {
    memcpy(out, address + 12, 4);
    len = 4;
  } else {
    memcpy(out, address, 16);
    len = 16;
  }
  if (with_port) {
    out[len++] = uint8_t(port >> 8);
    out[len++] = uint8_t(port);
  }
  return len;
}

int SockAddr::AppendCompact(ByteVector* out, bool with_port) const {
  uint8_t compact[18];
  int len = GetCompact(compact, with_port);
  out->Append(compact, len);
  return len;
}

bool SockAddr::SetCompact(const uint8_t* bytes, size_t len) {
  switch (len) {
    case 4:
    case 6:
      family = kFamilyIPv4;
      memset(address, 0, 10);
      address[10] = address[11] = 0xff;
      memcpy(address + 12, bytes, 4);
      port = len == 6 ? uint16_t(bytes[4] << 8 | bytes[5]) : 0;
      return true;
    case 16:
    case 18:
      family = kFamilyIPv6;
      memcpy(address, bytes, 16);
      port = len == 18 ? uint16_t(bytes[16] << 8 | bytes[17]) : 0;
      return true;
    default:
      memset(address, 0, sizeof address);
      port = 0;
      return false;
  }
}

bool SockAddr::SetCompactRange(const uint8_t* begin, const uint8_t* end) {
  scope_id = 0;
  port = 0;
  const size_t len = static_cast<size_t>(end - begin);
  if (len == 0) {
    memset(address, 0, sizeof address);
    return false;
  }
  return SetCompact(begin, len);
}

}  // namespace zuza
