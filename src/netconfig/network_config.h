#pragma once
// The network layer's process-wide configuration, which the settings code
// fills from the global settings whenever they change, and what the settings
// code caches for the network layer: the local address that bind_interface
// designates and the machine's interfaces as last listed.
//
// All of it is read and written whole under the network mutex
// (netconfig/network_lock.h), which these calls take themselves.

#include <cstdint>
#include <string>

#include "base/sockaddr.h"
#include "netconfig/network_interfaces.h"

namespace zuza {

struct NetworkConfig {
  // The local address outgoing TCP connections bind to; its port is the
  // first local port they use (0: any).
  SockAddr outgoing_address;
  // The last local port of outgoing connections; 0: only the first.
  int32_t outgoing_max_port = 0;
  // Set at network start-up; the fourth is the download allowance (bytes)
  // above which a socket throttled by its allowance may read again.
  int64_t tuning[4] = {1460, 200, 200, 500};
  // The proxy settings as the connection code reads them: the host
  // (proxy.proxy), the type (0 none, 1 SOCKS4, 2 SOCKS5, 3 HTTP CONNECT,
  // 4 HTTP), the port, whether to send the user name and password, whether
  // peer connections go through it, and whether it resolves host names.
  std::string proxy_host;
  uint32_t proxy_type = 0;
  uint32_t proxy_port = 8080;
  bool proxy_auth = false;
  bool proxy_p2p = false;
  bool proxy_resolve = false;
  std::string proxy_username;
  // A secret: never logged.
  std::string proxy_password;

  NetworkConfig() { outgoing_address.InitAny(kPreferIPv6); }
};

NetworkConfig Network_GetConfig();
void Network_SetConfig(const NetworkConfig& config);

// The unspecified address of the preferred family until first set.
void SetCachedLocalAddress(const SockAddr& address);
SockAddr GetCachedLocalAddress();
// Replaces the list (the old one is released).
void SetCachedNetworkInterfaces(NetworkInterfaceList interfaces);
NetworkInterfaceList GetCachedNetworkInterfaces();

}  // namespace zuza
