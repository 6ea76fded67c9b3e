#pragma once
// Whether an address belongs to a subnet or to a configured list of addresses
// and ranges, as the web UI's allowed-address list ("webui.restrict") names
// them. Pure functions; any thread may call them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuza {

struct SockAddr;

// A contiguous IPv4 netmask of 2 to 32 leading one bits (host order).
bool IsValidNetmask(uint32_t mask);

// A decimal prefix length of 1 to 31 (leading zeros allowed) as the host-order
// netmask it stands for; none for any other text.
std::optional<uint32_t> PrefixLengthMask(std::string_view text);

// a and b (host-order IPv4) agree in every bit of mask.
bool SameSubnet(uint32_t a, uint32_t b, uint32_t mask);

// Whether the address matches an entry of a comma-separated list. An empty
// list admits every address. An IPv4 entry, optionally followed by "/" and a
// prefix length of 1 to 31 or a netmask IsValidNetmask accepts, matches IPv4
// addresses in its subnet; 0.0.0.0 and an entry with any other suffix match
// nothing. An IPv6 entry (a suffix ignored) matches that IPv6 address. The
// port is not compared; entries that are neither are ignored.
bool IsAddressInList(const SockAddr& address, std::string_view list);

struct HostPort {
  std::string host;
  uint16_t port = 0;
};

// Splits "host:port", "[v6]:port" or "[v6]" into the host (brackets dropped)
// and the port: the text after the last ":" read as decimal, 0x hex or 0
// octal, its low 16 bits kept; 0 when there is none or it is not a number.
// IPv6 literals must be bracketed: a bare one is split at its last colon.
// A "]" not directly followed by the port's ":" is logged as an assertion
// failure and split the same way.
HostPort ParseHostPort(std::string_view text);

}  // namespace zuza
