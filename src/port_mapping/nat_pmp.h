#pragma once
// NAT-PMP mapping of the peer listening port on the gateway (RFC 6886): the
// port is mapped for TCP and UDP, the mapping refreshed every 2521 ticks
// with a 3600 s lifetime, and the gateway's external IPv4 address learnt.
// The gateway is guessed as the first host of the local IPv4 subnet; a host
// that is its own gateway sends nothing.
//
// One process-wide state, driven by NatPmpTick once a second. The socket is
// open only around a request: replies are taken for ten ticks, and only
// from the gateway's NAT-PMP port the last request went to (anyone else on
// the LAN could otherwise set the external address and the ports told to
// trackers).
//
// Threads: the network thread, or any thread holding the network lock.

#include <cstdint>
#include <optional>
#include <span>

#include "base/sockaddr.h"
#include "settings/settings_view.h"

namespace zuza {

// The settings bind_interface is read from; nullopt (before the manager
// hands them in, or a test done with its own) binds to no interface, as by
// default. With the network lock.
void SetNatPmpSettings(std::optional<SettingsView> settings);

// Stores the local IPv4 address (host order; 0: the current local address
// each time) and the port, and asks the next tick to delete this port's old
// mappings first; a failure to map will be reported once. Port 0 asks the
// gateway to delete the mappings and maps nothing after.
void NatPmpStart(uint32_t local_ipv4, uint16_t port);
// One step of the requests and their waits.
void NatPmpTick();
// Closes the socket and forgets it; the socket table deletes it.
void NatPmpCloseSocket();

// The external port of the last mapping reply of the protocol; 0 when none.
uint16_t NatPmpGetMappedPort(bool tcp);
// True from NatPmpStart until the first failure to map was reported or
// mapping stopped (port 0): a start is still being worked on.
bool NatPmpIsFailureReportPending();

// Where each external address the gateway reports goes (port 0); null
// drops them. Set before the network thread starts and cleared after.
using ExternalAddressHandler = void (*)(const SockAddr& address);
void SetNatPmpExternalAddressHandler(ExternalAddressHandler handler);

// One reply datagram, as read; every length was checked.
struct NatPmpReply {
  struct Mapping {
    uint16_t internal_port;
    uint16_t external_port;
    uint32_t lifetime;
  };
  uint8_t opcode;
  uint16_t result;
  // Opcode 128, 12 or 16 bytes: the external IPv4 address (host order).
  std::optional<uint32_t> external_address;
  // Opcode 129 or 130, exactly 16 bytes.
  std::optional<Mapping> mapping;
};

// None for 8 bytes or fewer.
std::optional<NatPmpReply> ParseNatPmpReply(std::span<const uint8_t> datagram);

}  // namespace zuza
