#include "base/address_match.h"

#include <charconv>
#include <string>

#include "base/address_text.h"
#include "base/log.h"
#include "base/sockaddr.h"
#include "base/string_parse.h"

namespace zuza {

namespace {

constexpr uint32_t kHostMask = 0xFFFFFFFF;

bool MatchesIPv4Entry(uint32_t address, uint32_t entry, std::optional<std::string_view> suffix) {
  if (entry == 0) return false;
  uint32_t mask = kHostMask;
  if (suffix) {
    bool is_dotted = false;
    const uint32_t dotted = ParseIPv4(std::string(*suffix).c_str(), &is_dotted);
    if (is_dotted) {
      if (!IsValidNetmask(dotted)) return false;
      mask = dotted;
    } else {
      std::optional<uint32_t> prefix_mask = PrefixLengthMask(*suffix);
      if (!prefix_mask) return false;
      mask = *prefix_mask;
    }
  }
  return SameSubnet(address, entry, mask);
}

bool MatchesEntry(const SockAddr& address, std::string_view entry) {
  std::optional<std::string_view> suffix;
  if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
    suffix = entry.substr(slash + 1);
    entry = entry.substr(0, slash);
  }
  const std::string entry_text(entry);
  bool is_ipv4 = false;
  const uint32_t ipv4 = ParseIPv4(entry_text.c_str(), &is_ipv4);
  if (is_ipv4) return address.IsIPv4Form() && MatchesIPv4Entry(address.GetIPv4(), ipv4, suffix);
  if (address.IsIPv4Form()) return false;
  bool is_ipv6 = false;
  const auto bytes = ParseIPv6(entry_text.c_str(), &is_ipv6);
  if (!is_ipv6) return false;
  SockAddr listed;
  listed.SetIPv6(bytes.data(), 0);
  SockAddr tested = address;
  tested.port = 0;
  return listed.Equals(tested);
}

}  // namespace

bool IsValidNetmask(uint32_t mask) {
  const uint32_t inverted = ~mask;
  return (inverted & (inverted + 1)) == 0 && mask >= 0xC0000000u;
}

std::optional<uint32_t> PrefixLengthMask(std::string_view text) {
  uint32_t length = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, length);
  if (text.empty() || error != std::errc() || stop != end || length < 1 || length > 31) {
    return std::nullopt;
  }
  return kHostMask << (32 - length);
}

bool SameSubnet(uint32_t a, uint32_t b, uint32_t mask) {
  return ((a ^ b) & mask) == 0;
}

bool IsAddressInList(const SockAddr& address, std::string_view list) {
  if (list.empty()) return true;
  for (;;) {
    const size_t comma = list.find(',');
    if (MatchesEntry(address, list.substr(0, comma))) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

HostPort ParseHostPort(std::string_view text) {
  HostPort result;
  if (text.empty()) return result;
  const size_t close = text.find(']');
  const size_t colon = text.rfind(':');
  const bool bracketed = close != std::string_view::npos;
  // The bracketed host is taken from after the first character, whatever it
  // is, up to the "]".
  const std::string_view inside = !bracketed   ? text
                                  : close == 0 ? std::string_view()
                                               : text.substr(1, close - 1);
  if (colon == std::string_view::npos || (bracketed && colon < close)) {
    result.host = inside;
    return result;
  }
  if (bracketed) LOG_ASSERT(colon == close + 1);
  int32_t port = 0;
  if (StrToInt32(std::string(text.substr(colon + 1)).c_str(), &port))
    result.port = static_cast<uint16_t>(port);
  result.host = bracketed ? inside : text.substr(0, colon);
  return result;
}

}  // namespace zuza
