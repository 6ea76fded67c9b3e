#pragma once
// The network thread: one thread that owns every TCP and control socket of
// the process. It waits on the socket table's epoll set (at most 25 ms at a
// time while it has work in view, up to the next tick when idle: see
// NetworkLoopPace), dispatches readiness events, runs the tasks other
// threads post to it, drains the DNS completions addressed to it, keeps the
// clock cache current and drives the network layer's once-a-second tick.
//
// Threads: the loop holds the network lock (netconfig/network_lock.h) for
// the working part of every iteration and never while it waits; any other
// thread takes that lock around every use of a socket, a socket-backed pipe
// or the network configuration. Network_Initialize and Network_Stop are
// called by one owner (the session), in that order; the rest by any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/no_destructor.h"
#include "base/transport.h"
#include "net/generic_network_task.h"

namespace zuza {

class BandwidthChannel;
class DnsResolver;
class LoadMeter;
struct ThreadRecord;

// What the layers above the network thread have it call.
struct NetworkThreadHooks {
  // Every iteration, after the socket sweep: whether it is a tick, and the
  // milliseconds since the previous iteration.
  void (*session_tick)(bool tick, uint64_t elapsed_ms) = nullptr;
  // At release, under the network lock, after the socket releasers
  // (Network_AddSocketReleaser) and before the table is emptied: the
  // session stops what it runs on the network thread and forgets the
  // sockets it keeps pointers to (they are deleted with the table).
  void (*release_session_sockets)() = nullptr;
  // Last in every iteration: answers waiting long-poll requests.
  void (*flush_pending_events)() = nullptr;
};

// Sets up the network layer and starts the thread on the record (its active
// flag is the loop's run flag). The resolver, when given, gets a completion
// queue drained by the network thread; it must outlive the thread. Blocking
// SIGPIPE or creating the epoll set failing ends the process with status 2.
void Network_Initialize(ThreadRecord* record, DnsResolver* resolver, const NetworkThreadHooks& hooks = {});
// Ends the loop and joins the thread: tasks queued until then still run, then
// every socket left in the table is closed and deleted.
void Network_Stop(ThreadRecord* record);

// Queues the task for the network thread and wakes it. A task that comes
// before the thread runs or after its final drain began is destroyed unrun
// (false).
bool Network_PostTask(std::unique_ptr<GenericNetworkTask> task);
bool Network_PostTask(std::function<void()> function);

// Adds a function the release runs, under the network lock, before the
// session's hook and before the table deletes the sockets left in it: a
// layer above this one that keeps pointers to sockets of the table (LAN
// discovery, NAT-PMP, UPnP) closes and forgets them there. Registered once
// per process, before the layer's first socket exists; the functions run in
// the order they were added and must not depend on each other's order. One
// added again is kept once. Any thread; one added while a release runs is
// run from the next release on.
void Network_AddSocketReleaser(void (*release)());

// The process-wide state of such a layer, made on first use and never freed
// (the network thread may tick until exit). Its releaser is added before the
// first call returns, so before the layer's first socket exists: the
// network thread's release closes the layer's sockets before the table
// deletes them. One State type goes with one releaser.
template <typename State>
State& NetworkLayerState(void (*release)()) {
  static NoDestructor<State> state;
  [[maybe_unused]] static const bool released = (Network_AddSocketReleaser(release), true);
  return *state;
}

// Asks the loop to start its next iteration soon; see NetworkWakeup. Forced
// by whoever leaves a socket an answer someone waits for (an HTTP reply, an
// answered long poll) or lets go of a socket: it ends even the loop's short
// wait. Not forced, it ends only the long wait of an idle loop, enough for
// background work (posted tasks, resolver completions).
void Network_Wakeup(bool force);
// GetMonotonicSeconds of the last wake-up that took effect (0 before any).
int64_t Network_GetLastWakeupRequest();

// The id of the network thread's completion queue with the resolver given to
// Network_Initialize; none without a resolver or a running thread.
std::optional<uint32_t> Network_GetCompletionQueueId();

bool IsNetworkThreadRunning();
bool IsNetworkThread();
// Bound on the buffers of one gathered send.
int GetMaxIoVectorCount();
// The channel every TCP socket is accounted through; null before the first
// Network_Initialize.
BandwidthChannel* GetNetworkBandwidthChannel();
const LoadMeter& GetNetworkLoadMeter();

// Accepted for the callers that name a preferred transport with its upload
// and download limits (bytes per second); changes nothing.
void Network_SetTransportHint(TRANSPORT transport, uint64_t upload_limit, uint64_t download_limit);

}  // namespace zuza
