#include "torrent/session_network.h"

#include "base/exit_status.h"
#include "base/log.h"
#include "core/main_thread_queue.h"
#include "net/bandwidth_channel.h"
#include "net/network_thread.h"
#include "netconfig/network_lock.h"
#include "platform/thread_record.h"
#include "settings/settings_values.h"

namespace zuza {

namespace {

constexpr int64_t kBytesPerKiB = 1024;

ThreadRecord& SessionThreadRecord() {
  static auto* record = new ThreadRecord();
  return *record;
}

}  // namespace

void StartSessionNetwork(DnsResolver* resolver) {
  if (IsNetworkThreadRunning()) return;
  NetworkThreadHooks hooks;
  hooks.session_tick = &SessionNetworkTick;
  Network_Initialize(&SessionThreadRecord(), resolver, hooks);
}

void StopSessionNetwork() {
  if (!IsNetworkThreadRunning()) return;
  {
    NetworkLockGuard lock;
    // The peer listeners and the datagram managers close here once they exist.
  }
  LogLine("Stopping network threads");
  Network_Stop(&SessionThreadRecord());
}

void SessionNetworkTick(bool tick, uint64_t /*elapsed_ms*/) {
  if (!tick) return;
  if (!IsQuitRequested()) {
    if (BandwidthChannel* channel = GetNetworkBandwidthChannel()) {
      channel->SetLimits(g_main_settings.max_ul_rate.load(std::memory_order_relaxed) * kBytesPerKiB,
                         g_main_settings.max_dl_rate.load(std::memory_order_relaxed) * kBytesPerKiB);
    }
  }
  QueueMainThreadTick();
}

}  // namespace zuza
