// The network thread's loop and its end.

#include "core/profiler.h"
#include "net/bandwidth_channel.h"
#include "net/dns_resolver.h"
#include "net/event_fd.h"
#include "net/network_loop_pace.h"
#include "net/network_thread_state.h"
#include "net/network_tick_grid.h"
#include "net/socket.h"
#include "net/socket_table.h"
#include "net/tcp_socket.h"
#include "netconfig/network_config.h"
#include "netconfig/network_lock.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "platform/recycled_blocks.h"
#include "platform/run_gate.h"
#include "platform/thread_name.h"
#include "platform/thread_record.h"

namespace zuza {

namespace {

constexpr int32_t kProfilerNetworkLoop = 15;
constexpr uint64_t kServicePeriodMs = 50;
constexpr int kTicksBetweenBufferReleases = 30;

// Sockets the bandwidth channel throttled, and TCP sockets with queued sends
// that can go out: looked at every 50 ms rather than on every iteration.
void ServiceThrottledSockets() { TcpSocket::ServiceThrottledSockets(Network_GetConfig().tuning[3]); }

// The receive buffers the TCP sockets keep for reuse (the chunk pool and the
// contiguous-read scratch buffer) are given back every 30 ticks, and so are
// the large buffers kept for reuse that stayed unused since the last time.
void ReleaseCachedBuffers() {
  TcpSocket::ReleaseCachedBuffers();
  RecycledBlocks::ReleaseIdle();
}

// Whether the iteration leaves work that only a later pass finds: work no
// event or wake-up will announce, or work another thread asked a wake-up for
// while the iteration ran (the short timeout was set, so that wake-up may
// have written nothing). Without a wake-up descriptor nothing can end a long
// wait, so the loop never takes one.
bool WorkLeft(const NetworkThreadState& state, const SocketTable& table, uint64_t requests_at_wait_end) {
  if (!state.wake_socket || state.wake_socket->fd() < 0) return true;
  if (state.wakeup.requests() != requests_at_wait_end) return true;
  // Queued by the loop itself: a wake-up on the network thread does nothing.
  if (state.tasks.size() != 0) return true;
  return table.AnyNeedsPromptVisit();
}

void RunIteration(NetworkThreadState& state, NetworkLoopPace& pace, NetworkTickGrid& grid, uint64_t& previous_ms,
                  uint64_t& last_service_ms, int& seconds) {
  SocketTable& table = SocketTable::Get();
  state.load_meter.BeginIdle();
  WaitWhileSuspended();
  // A failed wait counts as one without events; the iteration still runs.
  table.Wait(pace.NextWaitMs(GetMonotonicMs(), grid.point_ms()));
  const uint64_t requests = state.wakeup.requests();
  state.load_meter.EndIdle();
  RefreshClockCache();

  const uint64_t now_ms = GetMonotonicMs();
  const uint64_t elapsed_ms = now_ms > previous_ms ? now_ms - previous_ms : 0;
  const bool tick = grid.Advance(now_ms);

  NetworkLockGuard lock;
  std::shared_ptr<ProfilerMessage> sample = StartProfilerSample(kProfilerNetworkLoop);
  table.DispatchEvents();
  // A clock that went back (a replaced clock source) restarts the period.
  if (now_ms < last_service_ms) last_service_ms = now_ms;
  if (now_ms - last_service_ms >= kServicePeriodMs) {
    RefreshClockCache();
    ServiceThrottledSockets();
    last_service_ms = now_ms;
  }
  state.tasks.RunAll();
  if (tick && ++seconds == kTicksBetweenBufferReleases) {
    ReleaseCachedBuffers();
    seconds = 0;
  }
  table.Sweep(tick);
  if (state.hooks.session_tick) state.hooks.session_tick(tick, elapsed_ms);
  // Poll may delete the socket it is called on: the last one takes its place.
  for (size_t i = 0; i < table.size();) {
    Socket* socket = table.at(i);
    socket->Poll();
    if (i < table.size() && table.at(i) == socket) ++i;
  }
  const int64_t queue = state.completion_queue.load();
  if (state.resolver && queue != NetworkThreadState::kNoCompletionQueue) {
    state.resolver->ProcessCompletions(static_cast<uint32_t>(queue));
  }
  FinishProfilerSample(sample, 0);
  // From here on any wake-up writes to the eventfd, until the loop knows
  // whether it is busy: then the short timeout it is about to wait for
  // makes wake-ups that are not forced pointless again.
  state.wakeup.set_loop_timeout(NetworkWakeup::kIdleTimeoutMs);
  if (state.hooks.flush_pending_events) state.hooks.flush_pending_events();
  pace.Finished(WorkLeft(state, table, requests));
  if (pace.busy()) state.wakeup.set_loop_timeout(NetworkWakeup::kBusyTimeoutMs);
  previous_ms = now_ms;
}

}  // namespace

uintptr_t NetworkThreadLoop(void* /*argument*/) {
  SetCurrentThreadName("network");
  NetworkThreadState& state = GetNetworkThreadState();
  state.wakeup.set_network_thread(CurrentThreadId());
  uint64_t previous_ms = GetMonotonicMs();
  uint64_t last_service_ms = previous_ms;
  NetworkTickGrid grid(previous_ms);
  NetworkLoopPace pace;
  int seconds = 0;
  state.wakeup.set_loop_timeout(NetworkWakeup::kBusyTimeoutMs);
  while (state.record->active) RunIteration(state, pace, grid, previous_ms, last_service_ms, seconds);

  state.tasks.SetAccepting(false);
  state.tasks.RunAll();
  Network_ReleaseSockets();
  {
    NetworkLockGuard lock;
    SocketTable::Get().ReleaseStorage();
  }
  state.running.store(false, std::memory_order_release);
  return 0;
}

}  // namespace zuza
