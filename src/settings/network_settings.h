#pragma once

namespace zuza {

struct SockAddr;

// Pushing the network-related global settings into the network layer, after
// they have changed: at start-up, after a settings transaction, after changes
// by the web UI, the API, the management console or vavo.conf.
//
// Any thread may call it; it takes the network mutex for the whole change,
// so the network thread never sees half of it.

// Caches the local address that bind_interface designates and a fresh list
// of the machine's interfaces; sets the outgoing connections' local address
// (that address when bind_interface is set, else the unspecified address),
// first port (net.outgoing_port) and last port (net.outgoing_max_port, or 0
// when it is below the first), and the proxy fields from the proxy settings
// (the password is a secret: never logged). Then the piece-transfer
// engine's handler, when installed, takes its port-mapping switches and
// binds its peer listeners (rebinding them all when restart is set). With
// post_reload, the main thread is then asked to reload the network
// (command 262).
void ApplyNetworkSettings(bool restart, bool post_reload);

// The piece-transfer engine's share of ApplyNetworkSettings, called under the
// network lock with restart as force. The engine sits above this library and
// installs it while its session runs (null removes it).
using ListenSettingsHandler = void (*)(bool force);
void SetListenSettingsHandler(ListenSettingsHandler handler);

// Whether the address switches let the network reach the address: a local
// or in-process address needs net.allow_lan_connections, an IPv4 address
// net.disable_ipv4 off, an IPv6 address net.disable_ipv6 off; other families
// pass. Any thread (the values are read as they stand).
bool Network_IsAddressAllowed(const SockAddr& address);

}  // namespace zuza
