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

#include "net/nat_pmp.h"

namespace zuza {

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

// The readers of what devices send.

// An SSDP datagram: another host's search, or an answer or announcement
// with the location of its first "location:" line (blanks after the colon
// skipped, a CR before the line end dropped).
struct SsdpMessage {
  bool search = false;
  std::optional<std::string> location;
};
SsdpMessage ParseSsdpMessage(std::string_view datagram);

// An "http://" URL as the devices give them: host, port (80 when none) and
// path ("/" when none). None for another scheme, a host of 128 bytes or
// more, a port that is not 1 to 65535, or a byte of 0x20 or below or 0x7F
// anywhere (it would end or split the request line).
struct UpnpHttpUrl {
  std::string host;
  uint16_t port = 80;
  std::string path;
};
std::optional<UpnpHttpUrl> ParseUpnpHttpUrl(std::string_view url);

// What a device description says about the WAN connection service sought:
// whether a service of that type is there, the control URL of the first
// one, and the device's friendly name (the last one given). Texts are cut
// at 127 bytes.
struct UpnpDescription {
  bool found = false;
  std::string control_url;
  std::string friendly_name;
};
UpnpDescription ScanUpnpDescription(std::string_view body, std::string_view service_type);

// The values of a SOAP answer. The error code is -1 when the body has no
// Body element, 0 for a success, else the fault's errorCode.
struct UpnpSoapAnswer {
  int32_t error_code = -1;
  uint32_t client = 0;  // 0xFFFFFFFF when the text is no dotted address
  uint16_t external_port = 0;
  uint16_t internal_port = 0;
  bool tcp = false;
  // The NewExternalIPAddress text, when the answer has one.
  std::optional<std::string> external_address;
};
UpnpSoapAnswer ParseUpnpSoapAnswer(std::string_view body);

// The gateway's port mappings as listed, and the choice of an external port
// for a new one.
struct UpnpMapping {
  uint32_t client = 0;
  uint16_t external_port = 0;
  uint16_t internal_port = 0;
  bool tcp = false;
};
struct UpnpPortChoice {
  uint16_t external_port = 0;
  // The client and internal port are mapped already, at external_port.
  bool already_mapped = false;
};
// From `external_port` on, the first port no mapping of the protocol holds
// for another client or port (65535 is followed by 1025), or the port that
// already maps this client and internal port.
UpnpPortChoice ChooseExternalPort(const std::vector<UpnpMapping>& existing, bool tcp, uint32_t client,
                                  uint16_t internal_port, uint16_t external_port);

}  // namespace zuza
