#pragma once
// The piece-transfer session's share of the network thread: starting and
// stopping it with the core manager, and its per-iteration hook.
//
// StartSessionNetwork and StopSessionNetwork are called by the manager's
// start and destruction (one thread, in that order); the hook runs on the
// network thread.

#include <cstdint>

namespace zuza {

class DnsResolver;

// Starts the network thread unless it runs, and opens the peer listeners
// (IPv4, and IPv6 unless net.disable_incoming_ipv6) on one port: bind_port,
// or a random one when that is 0, else the next port that both can take.
// The port in use becomes actual_bind_port. The resolver (may be null) must
// outlive StopSessionNetwork.
void StartSessionNetwork(DnsResolver* resolver);
// Closes the listeners, then stops and joins the network thread when it runs.
void StopSessionNetwork();
// The network loop's hook: on a tick, unless the process is quitting, hands
// the upload and download limits (max_ul_rate, max_dl_rate: KiB/s) to the
// bandwidth channel, and posts the main thread's tick.
void SessionNetworkTick(bool tick, uint64_t elapsed_ms);

}  // namespace zuza
