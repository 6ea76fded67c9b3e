// The torrent session's start, its once-a-second duties and its shutdown.

#include "torrent/torrent_session.h"

#include <atomic>
#include <cstring>

#include "base/log.h"
#include "base/no_destructor.h"
#include "base/strfmt.h"
#include "core/main_thread_queue.h"
#include "discovery/tracker_request.h"
#include "net/bandwidth_channel.h"
#include "net/connection_pool.h"
#include "net/network_thread.h"
#include "net/peer_listen_connection.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_config_switches.h"
#include "platform/util_posix.h"
#include "port_mapping/nat_pmp.h"
#include "port_mapping/netlink_socket.h"
#include "port_mapping/port_mapping.h"
#include "port_mapping/upnp.h"
#include "settings/network_settings.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "torrent/torrent_session_state.h"
#include "udp_transport/udp_socket_manager.h"
#include "udp_transport/udp_stack.h"

namespace zuza {

namespace {

constexpr uint32_t kLogSession = 1;
constexpr int64_t kBytesPerKiB = 1024;
constexpr uint32_t kShutdownPollMs = 50;
// ZkShutdown's answer bits.
constexpr int32_t kMappingsHeld = 2;

std::atomic<bool> g_shutting_down{false};

// Settings may be saved only once they were read: start-up without a
// settings file (tests, one-shot commands) must not write defaults over one.
// While a user interface is in use nothing is written at start: the settings
// are saved as the process ends.
void SaveSettingsIfLoaded() {
  if (AreSettingsLoaded() && !GetUserInterfaceFlag()) SaveSettings();
}

void SetRateLimits() {
  const MainSettings* main_settings = GetTorrentSessionState().main_settings.load(std::memory_order_acquire);
  if (!main_settings) return;
  if (BandwidthChannel* channel = GetNetworkBandwidthChannel()) {
    channel->SetLimits(main_settings->max_ul_rate.load(std::memory_order_relaxed) * kBytesPerKiB,
                       main_settings->max_dl_rate.load(std::memory_order_relaxed) * kBytesPerKiB);
  }
}

// The session's share of ApplyNetworkSettings, under the network lock.
void ApplySessionNetworkSettings(bool force) {
  SessionSettings& settings = GetTorrentSessionState().settings;
  const MainSettings& main_settings = GetSessionMainSettings();
  settings.upnp_enabled = main_settings.upnp.load(std::memory_order_relaxed) != 0;
  settings.upnp_tcp_only = main_settings.net_upnp_tcp_only.load(std::memory_order_relaxed) != 0;
  TorrentSession::ApplyListenSettings(force);
}

void ForgetListeners() {
  TorrentSessionState& state = GetTorrentSessionState();
  state.listeners[0] = nullptr;
  state.listeners[1] = nullptr;
}

void SessionTick(bool tick, uint64_t /*elapsed_ms*/) { TorrentSession::OnNetworkTick(tick); }

bool IsUnspecified(const SockAddr& address) {
  if (address.IsIPv4Form()) return address.GetIPv4() == 0;
  static const uint8_t kZero[16] = {};
  return memcmp(address.address, kZero, sizeof kZero) == 0;
}

// The network thread's end: the listeners, the datagram managers and the
// interface watcher close, then the thread is joined.
void StopNetwork() {
  TorrentSessionState& state = GetTorrentSessionState();
  {
    NetworkLockGuard lock;
    // Nothing may bind or report through a session that is going.
    SetListenSettingsHandler(nullptr);
    SetMappedPortSource(nullptr);
    SetNatPmpExternalAddressHandler(nullptr);
    SetUpnpExternalAddressHandler(nullptr);
    if (!IsNetworkThreadRunning()) return;
    CloseSessionListeners(state);
    // The datagram managers close their sockets before the network thread
    // stops, and so does the interface watcher.
    for (const bool ipv6 : {false, true}) {
      if (UDPSocketManager* manager = Network_GetUdpSocketManager(ipv6)) manager->Close();
    }
    NetlinkSocket::Instance().Close(false);
  }
  LogMaskedStrict(kLogSession, "Stopping network threads");
  Network_Stop(&state.network_thread);
  // The stacks the network thread let go of are torn down here, and the
  // pool's cleanup thread ends: left running, it would free their buffers
  // while the process's statics are being destroyed at exit.
  ConnectionPool::Instance().StopCleanupThread();
}

}  // namespace

TorrentSessionState& GetTorrentSessionState() {
  // Process-wide and never freed: the network thread reads it to its end.
  static NoDestructor<TorrentSessionState> state;
  return *state;
}

MainSettings& GetSessionMainSettings() {
  MainSettings* const main_settings = GetTorrentSessionState().main_settings.load(std::memory_order_acquire);
  FATAL_ASSERT(main_settings != nullptr);
  return *main_settings;
}

void CloseSessionListeners(TorrentSessionState& state) {
  for (const bool ipv6 : {false, true}) {
    if (UDPSocketManager* manager = Network_GetUdpSocketManager(ipv6)) manager->StopListening();
  }
  for (PeerListenConnection* listener : state.listeners) {
    if (listener) listener->Close(false);
  }
  if (state.web_listener.close) state.web_listener.close();
}

void TorrentSession::SetWebListener(const SessionWebListener& listener) {
  NetworkLockGuard lock;
  GetTorrentSessionState().web_listener = listener;
}

void TorrentSession::Start(DnsResolver* resolver, MainSettings& main_settings,
                           std::shared_ptr<TransferSettings> settings) {
  SaveSettingsIfLoaded();
  // The lifetime traffic totals are counted in the settings themselves as
  // the bytes move ("td", "tu"), so the session takes no bases of them.
  TorrentSessionState& state = GetTorrentSessionState();
  {
    NetworkLockGuard lock;
    state.main_settings.store(&main_settings, std::memory_order_release);
  }
  if (!IsNetworkThreadRunning()) {
    NetworkThreadHooks hooks;
    hooks.session_tick = &SessionTick;
    hooks.release_session_sockets = &ForgetListeners;
    hooks.flush_pending_events = state.web_listener.flush_events;
    // Once per process, with the global settings store.
    MakeUdpSocketManagers(settings, SettingsView(main_settings));
    Network_SetSettings(SettingsView(main_settings));
    Network_Initialize(&state.network_thread, resolver, hooks);
  }
  NetworkLockGuard lock;
  state.settings_store = std::move(settings);
  SetListenSettingsHandler(&ApplySessionNetworkSettings);
  SetMappedPortSource(&TorrentSession::GetMappedPort);
  SetNatPmpExternalAddressHandler(&TorrentSession::SetExternalAddress);
  SetUpnpExternalAddressHandler(&TorrentSession::SetExternalAddress);
  ApplyNetworkSettings(true, true);
  NetlinkSocket::Instance().Open();
  SaveSettingsIfLoaded();
}

void TorrentSession::CloseListeners() {
  NetworkLockGuard lock;
  CloseSessionListeners(GetTorrentSessionState());
}

void TorrentSession::OnNetworkTick(bool second) {
  if (!second) return;
  RefreshPortMapping();
  if (IsShuttingDown()) return;
  SetRateLimits();
  QueueMainThreadTick();
}

void TorrentSession::ApplyRateLimits() {
  if (!GetNetworkBandwidthChannel()) return;
  SetRateLimits();
  Network_Wakeup(true);
}

uint16_t TorrentSession::GetMappedPort(bool tcp) {
  NetworkLockGuard lock;
  const PortMapping& mapping = PortMapping::Instance();
  if (const uint16_t port = mapping.GetNatPmpPort(tcp)) return port;
  return mapping.GetUpnpPort(tcp);
}

void TorrentSession::SetExternalAddress(const SockAddr& address) {
  if (IsUnspecified(address) || address.IsLocalNetwork()) return;
  NetworkLockGuard lock;
  TorrentSessionState& state = GetTorrentSessionState();
  SockAddr stored;
  stored.InitAny(kPreferIPv6);
  if (!state.external_address.empty()) stored = SockAddr::Parse(state.external_address.c_str());
  if (!address.Equals(stored)) state.external_address = FormatString("%a", &address);
  state.external_address_confirmed = true;
}

std::string TorrentSession::GetExternalAddress(bool* confirmed) {
  NetworkLockGuard lock;
  const TorrentSessionState& state = GetTorrentSessionState();
  if (confirmed) *confirmed = state.external_address_confirmed;
  return state.external_address;
}

std::shared_ptr<TransferSettings> TorrentSession::GetSettingsStore() {
  NetworkLockGuard lock;
  return GetTorrentSessionState().settings_store;
}

SessionSettings TorrentSession::GetSessionSettings() {
  NetworkLockGuard lock;
  return GetTorrentSessionState().settings;
}

int32_t TorrentSession::ZkShutdown() {
  NetworkLockGuard lock;
  TorrentSessionState& state = GetTorrentSessionState();
  if (!g_shutting_down.load(std::memory_order_acquire)) {
    g_shutting_down.store(true, std::memory_order_release);
    PortMapping& mapping = PortMapping::Instance();
    if (mapping.GetNatPmpPort(true) != 0) mapping.StartNatPmp(GetSessionLocalIPv4(), 0);
    state.mappings_released = false;
    // The completion runs at once or on the network thread, under this
    // lock either way.
    mapping.RemoveUpnpMappings([] { GetTorrentSessionState().mappings_released = true; });
  }
  int32_t waiting = 0;
  if (!state.mappings_released) waiting |= kMappingsHeld;
  // The usage statistics' requests complete on the core message thread,
  // which has stopped by now: the manager waits for them (Stat::IsDone)
  // before, so the answer never holds 4 for them.
  return waiting;
}

void TorrentSession::Shutdown() {
  CloseListeners();
  // Without a time limit: the mapping removal always completes, and the
  // network thread advances it while this sleeps without the lock.
  while (ZkShutdown() != 0) SleepMs(kShutdownPollMs);
  g_shutting_down.store(false, std::memory_order_release);
  LogMaskedStrict(kLogSession, "Torrent session shutdown: done waiting");
  StopNetwork();
}

bool TorrentSession::IsShuttingDown() { return g_shutting_down.load(std::memory_order_acquire); }

void TorrentSession::SetShuttingDown(bool value) { g_shutting_down.store(value, std::memory_order_release); }

}  // namespace zuza
