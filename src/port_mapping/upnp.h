#pragma once
// UPnP mapping of the peer listening port on Internet gateway devices: SSDP
// search and announcements find the devices, each device's description over
// HTTP yields the control URL of its WAN connection service, and SOAP
// actions on that URL list the existing mappings, map the port for TCP and
// then UDP, ask for the external address, and delete the mappings again.
//
// One process-wide state, driven by UpnpTick once a second. A pass searches
// for three ticks plus the time of its fetches; a pass without success is
// retried three times, the fourth failure is reported once. Every answer
// comes from some host of the LAN and is read as untrusted: a device must
// sit on a dotted IPv4 address of the local subnet, its control URL must
// name the same host, URLs holding blanks or control bytes are dropped,
// the host table holds at most 64 devices, and HTTP headers and bodies are
// read within fixed bounds.
//
// Threads: the network thread, or any thread holding the network lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "port_mapping/nat_pmp.h"
#include "port_mapping/upnp_messages.h"

namespace zuza {

struct MainSettings;

// The record bind_interface and upnp_cached_host are read from and the
// mapped ports, the external address and the cached host are reported to;
// null (before the manager hands it in, or a test done with its own) reads
// the defaults and reports nothing. Forgotten by ResetUpnpForTest. With the
// network lock.
void SetUpnpSettings(MainSettings* settings);

// Stores the address to map to (host order; 0: the current local address
// each time), the port and whether only TCP is mapped, and starts a pass at
// the next tick. Port 0 deletes the mappings made and maps nothing after.
void UpnpStart(uint32_t address, uint16_t port, bool tcp_only);
// One step of the pass.
void UpnpTick();
// A pass is wanted or running.
bool UpnpIsActive();
// The external port of the last successful mapping of the protocol; 0 when
// none.
uint16_t UpnpGetMappedPort(bool tcp);

// Queues the device that last mapped the port (upnp_cached_host) when it
// lies in the local subnet; whether it was queued.
bool CheckCachedUpnpHost();
// Fetches the description of the device at the location URL, once a pass.
void DiscoverUpnpHost(std::string_view location);
// Closes the SSDP sockets and forgets them; the socket table deletes them.
void CloseUpnpSockets();
// Forgets the mapped ports, asks every device with a mapping to delete it
// and then calls done, after CloseUpnpSockets: at once when there is none,
// else when the last deletion has ended (on the network thread, possibly
// while its socket is being deleted).
void UpnpShutdown(std::function<void()> done);

// Forgets every device, mapping and socket, as at process start; no fetch
// may be running. For tests, which share the one state.
void ResetUpnpForTest();

// Where each external address a gateway reports goes (port 0); null drops
// them. Set before the network thread starts and cleared after.
void SetUpnpExternalAddressHandler(ExternalAddressHandler handler);

}  // namespace zuza
