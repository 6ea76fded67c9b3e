#pragma once
// Where LAN discovery sends its announcements: an IPv4 multicast group, the
// IPv4 broadcast address and an IPv6 multicast group, all on one UDP port.
// Built once from their texts on first use (thread-safe); constant after.

#include <cstdint>

#include "base/sockaddr.h"

namespace zuza {

inline constexpr uint16_t kLanDiscoveryPort = 3838;

struct LanDiscoveryAddresses {
  SockAddr ipv4_group;
  SockAddr ipv4_broadcast;
  SockAddr ipv6_group;
};

const LanDiscoveryAddresses& GetLanDiscoveryAddresses();

}  // namespace zuza
