#include "net/network_interfaces.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>

// GCC 12 reports uninitialised reads inside the library's regex engine
// that do not happen (a known false positive of its -O1 analysis).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#include <string>

#include "util/address_text.h"

namespace {

// Group 1 is the address, group 2 the prefix length.
const char kIPv4RangePattern[] = R"re(([0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3})/([0-9]{1,2}))re";

const char kIPv6RangePattern[] =
    R"re(\[((?:(?:(?:[0-9a-fA-F]{1,4}:){6})re"
    R"re(|::(?:[0-9a-fA-F]{1,4}:){5})re"
    R"re(|(?:[0-9a-fA-F]{1,4})?::(?:[0-9a-fA-F]{1,4}:){4})re"
    R"re(|(?:(?:[0-9a-fA-F]{1,4}:){0,1}[0-9a-fA-F]{1,4})?::(?:[0-9a-fA-F]{1,4}:){3})re"
    R"re(|(?:(?:[0-9a-fA-F]{1,4}:){0,2}[0-9a-fA-F]{1,4})?::(?:[0-9a-fA-F]{1,4}:){2})re"
    R"re(|(?:(?:[0-9a-fA-F]{1,4}:){0,3}[0-9a-fA-F]{1,4})?::(?:[0-9a-fA-F]{1,4}:))re"
    R"re(|(?:(?:[0-9a-fA-F]{1,4}:){0,4}[0-9a-fA-F]{1,4})?::))re"
    R"re((?:[0-9a-fA-F]{1,4}:[0-9a-fA-F]{1,4})re"
    R"re(|(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9])\.){3}(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9]?[0-9]))))re"
    R"re(|(?:(?:[0-9a-fA-F]{1,4}:){0,5}[0-9a-fA-F]{1,4})?::[0-9a-fA-F]{1,4})re"
    R"re(|(?:(?:[0-9a-fA-F]{1,4}:){0,6}[0-9a-fA-F]{1,4})?::))\]/([0-9]{1,3}))re";

// Calls add(address text, prefix length) for every match, searching on from
// the end of each. The patterns are fixed and their matches short, so the
// library's limits are never reached; if they were, the matches found so far
// stand.
template <typename Add>
void ForEachRange(const char* text, const std::regex& pattern, Add add) {
  if (!text) return;
  const char* end = text + strlen(text);
  try {
    for (std::cregex_iterator it(text, end, pattern), last; it != last; ++it) {
      add((*it)[1].str(), static_cast<int>(strtol((*it)[2].str().c_str(), nullptr, 10)));
    }
  } catch (const std::regex_error&) {
  }
}

}  // namespace

std::vector<IPv4RangeEntry> ParseIPv4Ranges(const char* text) {
  static const std::regex pattern(kIPv4RangePattern, std::regex::ECMAScript);
  std::vector<IPv4RangeEntry> ranges;
  ForEachRange(text, pattern, [&](const std::string& address, int prefix_length) {
    in_addr parsed;
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return;
    ranges.push_back({ntohl(parsed.s_addr), prefix_length});
  });
  return ranges;
}

std::vector<IPv6RangeEntry> ParseIPv6Ranges(const char* text) {
  static const std::regex pattern(kIPv6RangePattern, std::regex::ECMAScript);
  std::vector<IPv6RangeEntry> ranges;
  ForEachRange(text, pattern, [&](const std::string& address, int prefix_length) {
    bool ok;
    std::array<uint8_t, 16> bytes = ParseIPv6(address.c_str(), &ok);
    if (!ok) return;
    IPv6RangeEntry entry;
    memcpy(entry.address, bytes.data(), bytes.size());
    entry.prefix_length = prefix_length;
    ranges.push_back(entry);
  });
  return ranges;
}

int ValidateBindInterface(const char* text) {
  for (const IPv4RangeEntry& range : ParseIPv4Ranges(text)) {
    if (range.prefix_length > 32) return 4;
  }
  for (const IPv6RangeEntry& range : ParseIPv6Ranges(text)) {
    if (range.prefix_length > 128) return 4;
  }
  return 0;
}
