#include "net/util/sockaddr.h"

#include "util/bytevector.h"
#include "util/log.h"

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
