#pragma once
// Readers of IPv4 and IPv6 address text and of "host:port" text, as they come
// in settings, API arguments and URLs. Any thread may call these.

#include <array>
#include <cstdint>
#include <string>

namespace zuza {

// Four decimal numbers of at most 255 separated by "." with nothing after the
// fourth, as a number with the first octet in the most significant byte, ok
// set. Anything else: 0xFFFFFFFF with ok cleared (a null text is reported).
uint32_t ParseIPv4(const char* text, bool* ok = nullptr);

// The 16 address bytes of IPv6 text (inet_pton), ok set when it is valid; all
// zero otherwise.
std::array<uint8_t, 16> ParseIPv6(const char* text, bool* ok = nullptr);

struct HostAndPort {
  std::string host;
  int port = 0;
};
// Split at every ":" with empty pieces dropped: one piece is the host (port
// 0); two are host and decimal port (0 when not a number); more (an IPv6
// address, say) give an empty host and port 0.
HostAndPort ParseHostAndPort(const std::string& text);

}  // namespace zuza
