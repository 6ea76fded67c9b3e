#pragma once
// Which addresses lead back to this device's own peer listeners, so that a
// discovery never dials them: a connection there reaches this same process,
// whose first exchange then refuses it as a request from its own id.
//
// An address is this device's when it carries the listeners' port
// (actual_bind_port) and an address they listen on: when they listen on
// every address of a family, any loopback address (127/8, ::1), the
// unspecified one or an address of one of the machine's interfaces (as the
// network settings last listed them); when bind_interface gave them one
// address, that address alone. An address that a first exchange proved to
// lead back here (a port forwarded to this device, say) is remembered as
// this device's too, while the listeners keep the port it was learnt at.
//
// The listeners' port and net.disable_incoming_ipv6 are read from the main
// settings the caller hands in.
//
// Threads: any. The remembered addresses are guarded by a mutex of this
// file's own, held for no call out.

#include <cstddef>

#include "base/sockaddr.h"
#include "settings/settings_view.h"

namespace zuza {

// At most this many remembered addresses are kept; the oldest goes first.
inline constexpr size_t kMaxRememberedOwnAddresses = 32;

bool IsOwnAddress(const SockAddr& address, SettingsView settings);
// Remembers an address of family IPv4 or IPv6 at which a connection came
// back to this device.
void RememberOwnAddress(const SockAddr& address, SettingsView settings);
// Forgets every remembered address (tests).
void ForgetRememberedOwnAddresses();

}  // namespace zuza
