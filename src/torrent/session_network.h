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

// Starts the network thread unless it runs; the resolver (may be null) must
// outlive StopSessionNetwork.
void StartSessionNetwork(DnsResolver* resolver);
// Stops and joins the network thread when it runs.
void StopSessionNetwork();
// The network loop's hook: on a tick, unless the process is quitting, hands
// the upload and download limits (max_ul_rate, max_dl_rate: KiB/s) to the
// bandwidth channel, and posts the main thread's tick.
void SessionNetworkTick(bool tick, uint64_t elapsed_ms);

}  // namespace zuza
