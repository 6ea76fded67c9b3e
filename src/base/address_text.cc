#include "base/address_text.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <vector>

#include "base/log.h"
#include "base/string.h"

namespace zuza {

uint32_t ParseIPv4(const char* text, bool* ok) {
  if (ok) *ok = false;
  if (!LOG_ASSERT(text)) return 0xFFFFFFFF;
  uint32_t value = 0;
  const char* cursor = text;
  for (int part = 0; part < 4; ++part) {
    char* end = nullptr;
    unsigned long octet = strtoul(cursor, &end, 10);
    // An empty number is not a number: "1..2.3" is not 1.0.2.3.
    if (end == cursor || octet > 255) return 0xFFFFFFFF;
    if (*end != (part < 3 ? '.' : '\0')) return 0xFFFFFFFF;
    value = value << 8 | static_cast<uint32_t>(octet);
    cursor = end + 1;
  }
  if (ok) *ok = true;
  return value;
}

std::array<uint8_t, 16> ParseIPv6(const char* text, bool* ok) {
  std::array<uint8_t, 16> bytes{};
  bool valid = text && inet_pton(AF_INET6, text, bytes.data()) == 1;
  if (!valid) bytes.fill(0);
  if (ok) *ok = valid;
  return bytes;
}

HostAndPort ParseHostAndPort(const std::string& text) {
  std::vector<std::string> pieces = SplitNonEmpty(text, ':');
  HostAndPort result;
  if (pieces.size() == 1) {
    result.host = pieces[0];
  } else if (pieces.size() == 2) {
    result.host = pieces[0];
    result.port = static_cast<int>(strtol(pieces[1].c_str(), nullptr, 10));
  }
  return result;
}

}  // namespace zuza
