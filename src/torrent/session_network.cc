#include "torrent/session_network.h"

#include "net/connection_pool.h"

#include "base/exit_status.h"
#include "base/log.h"
#include "core/main_thread_queue.h"
#include "net/bandwidth_channel.h"
#include "net/network_thread.h"
#include "net/peer_listen_connection.h"
#include "net/socket_table.h"
#include "netconfig/network_lock.h"
#include "platform/random_bytes.h"
#include "platform/thread_record.h"
#include "settings/settings_values.h"

namespace zuza {

namespace {

constexpr int64_t kBytesPerKiB = 1024;
constexpr int kFirstListenPort = 1025;
constexpr int kLastListenPort = 65535;
constexpr int kListenAttempts = 100;

ThreadRecord& SessionThreadRecord() {
  static auto* record = new ThreadRecord();
  return *record;
}

// The peer listeners, IPv4 and IPv6; in the socket table, which deletes them
// when the network thread ends. Under the network lock.
PeerListenConnection* g_listeners[2] = {nullptr, nullptr};

void ForgetListeners() {
  g_listeners[0] = nullptr;
  g_listeners[1] = nullptr;
}

// Closed listeners stay in the table until the network thread deletes it.
void CloseListeners() {
  for (PeerListenConnection* listener : g_listeners) {
    if (listener) listener->Close(false);
  }
}

// The listeners of a failed attempt: they never listened, so no event of
// theirs can be pending.
void DiscardListeners() {
  for (PeerListenConnection*& listener : g_listeners) {
    if (!listener) continue;
    listener->Close(false);
    DeleteSocket(listener);
    listener = nullptr;
  }
}

// A listening socket on the family's unspecified address. ListenOn answers
// true also when the socket cannot be made at all (a disabled protocol),
// which must not move the listeners to another port.
bool ListenOnPort(PeerListenConnection* listener, bool ipv6, uint16_t port) {
  SockAddr address;
  address.InitAny(ipv6);
  address.port = port;
  return listener->ListenOn(address);
}

int FirstPortToTry() {
  const int configured = g_main_settings.bind_port.load(std::memory_order_relaxed);
  if (configured != 0) return configured;
  uint16_t random = 0;
  ReadRandomBytes(&random, sizeof random);
  return kFirstListenPort + random % (kLastListenPort - kFirstListenPort + 1);
}

// Binds both listeners to one port, trying successive ports until both
// succeed; the port in use becomes actual_bind_port.
void OpenListeners() {
  const bool with_ipv6 = g_main_settings.net_disable_incoming_ipv6.load(std::memory_order_relaxed) == 0;
  int port = FirstPortToTry();
  for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
    g_listeners[0] = new PeerListenConnection();
    bool bound = ListenOnPort(g_listeners[0], false, static_cast<uint16_t>(port));
    if (bound && with_ipv6) {
      g_listeners[1] = new PeerListenConnection();
      bound = ListenOnPort(g_listeners[1], true, static_cast<uint16_t>(port));
    }
    if (bound) {
      g_main_settings.actual_bind_port.store(port, std::memory_order_relaxed);
      return;
    }
    DiscardListeners();
    port = port >= kLastListenPort ? kFirstListenPort : port + 1;
  }
  LogLine("Failed to open a listening port");
}

}  // namespace

void StartSessionNetwork(DnsResolver* resolver) {
  if (IsNetworkThreadRunning()) return;
  NetworkThreadHooks hooks;
  hooks.session_tick = &SessionNetworkTick;
  hooks.release_session_sockets = &ForgetListeners;
  Network_Initialize(&SessionThreadRecord(), resolver, hooks);
  NetworkLockGuard lock;
  OpenListeners();
}

void StopSessionNetwork() {
  if (!IsNetworkThreadRunning()) return;
  {
    NetworkLockGuard lock;
    // The datagram managers stop listening here once they exist.
    CloseListeners();
  }
  LogLine("Stopping network threads");
  Network_Stop(&SessionThreadRecord());
  // The stacks the network thread let go of are torn down here, and the
  // pool's cleanup thread ends: left running, it would free their buffers
  // while the process's statics are being destroyed at exit.
  ConnectionPool::Instance().StopCleanupThread();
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
