#include "lan_discovery/lan_discovery_addresses.h"

#include "base/log.h"

namespace zuza {

namespace {

SockAddr DiscoveryAddress(const char* text) {
  bool ok = false;
  SockAddr address = SockAddr::Parse(text, &ok);
  LOG_ASSERT(ok);
  address.port = kLanDiscoveryPort;
  return address;
}

}  // namespace

const LanDiscoveryAddresses& GetLanDiscoveryAddresses() {
  static const LanDiscoveryAddresses addresses = {
      DiscoveryAddress("239.192.0.0"),
      DiscoveryAddress("255.255.255.255"),
      DiscoveryAddress("FF08::0F:5F:1C:6F"),
  };
  return addresses;
}

}  // namespace zuza
