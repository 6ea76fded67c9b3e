#pragma once
// The machine's network interfaces as the bind_interface setting names them:
// that text may be an interface name, a MAC address or a list of address
// ranges ("10.0.0.0/8, [fd00::]/48"). Here: the range readers and the
// setting's check. Pure functions; any thread may call them.

#include <cstdint>
#include <vector>

struct IPv4RangeEntry {
  uint32_t address;  // host order
  int prefix_length;
};

struct IPv6RangeEntry {
  uint8_t address[16];  // network order
  int prefix_length;
};

// Every "a.b.c.d/n" in the text (one to three digits per octet, one or two
// prefix digits), in text order; anything between them is ignored, and an
// address that does not convert (an octet above 255) is skipped.
std::vector<IPv4RangeEntry> ParseIPv4Ranges(const char* text);
// Every bracketed IPv6 literal followed by "/" and one to three prefix digits,
// "[fe80::]/10"; the same rules.
std::vector<IPv6RangeEntry> ParseIPv6Ranges(const char* text);

// The check of bind_interface: 4 when an IPv4 range has a prefix above 32 or
// an IPv6 range one above 128, else 0 (a text without ranges is valid). A null
// text counts as empty.
int ValidateBindInterface(const char* text);
