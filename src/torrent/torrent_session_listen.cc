// The torrent session's peer listeners and its port-mapping refresh.

#include <cstdint>
#include <memory>
#include <string>

#include "base/log.h"
#include "base/sockaddr.h"
#include "core/core_listeners.h"
#include "core/message_thread.h"
#include "net/peer_listen_connection.h"
#include "netconfig/network_interfaces.h"
#include "netconfig/network_state.h"
#include "platform/monotonic_clock.h"
#include "platform/random_bytes.h"
#include "port_mapping/port_mapping.h"
#include "torrent/torrent_session.h"
#include "torrent/torrent_session_state.h"
#include "udp_transport/udp_socket_manager.h"
#include "udp_transport/udp_stack.h"

namespace zuza {

namespace {

constexpr uint32_t kLogAddress = 0x10000010;
// Automatically chosen ports lie in this range.
constexpr uint32_t kFirstAutomaticPort = 10000;
constexpr uint32_t kLastAutomaticPort = 65000;
constexpr uint32_t kLastPort = 65535;
constexpr uint32_t kBindAttempts = 55000;
// Seconds between UPnP runs for an unchanged local address.
constexpr int32_t kMappingRenewalSeconds = 1200;

std::string BindInterface() {
  return GetSessionMainSettings().bind_interface.Get().value_or("");
}

bool IsAnyAddress(const SockAddr& address) {
  SockAddr any;
  any.InitAny(address.family == SockAddr::kFamilyIPv6 && !address.IsV4Mapped());
  return address.CompareIp(any) == 0;
}

// A configured port as given; else the last automatic one when it is in
// range, else a random one.
uint32_t FirstPort(uint16_t configured) {
  if (configured != 0) return configured;
  const int32_t actual = GetSessionMainSettings().actual_bind_port.load(std::memory_order_relaxed);
  if (actual >= static_cast<int32_t>(kFirstAutomaticPort) && actual <= static_cast<int32_t>(kLastAutomaticPort)) {
    return static_cast<uint32_t>(actual);
  }
  uint32_t random = 0;
  if (ReadRandomBytes(&random, sizeof random) < sizeof random) random = static_cast<uint32_t>(GetMonotonicMs());
  return kFirstAutomaticPort + random % (kLastAutomaticPort - kFirstAutomaticPort);
}

// The UDP socket managers on the listeners' addresses; false when one of
// them fails (a family this host lacks is no failure).
bool ListenUdp(const SockAddr& ipv4, const SockAddr& ipv6) {
  UDPSocketManager* udp4 = Network_GetUdpSocketManager(false);
  UDPSocketManager* udp6 = Network_GetUdpSocketManager(true);
  return (!udp4 || udp4->Listen(ipv4) == 0) && (!udp6 || udp6->Listen(ipv6) == 0);
}

// Binds every listener to one port, trying upward from the first until all
// of them take it. A configured port may lie above the automatic range, so
// it wraps only past the last port; an automatic one wraps past the range.
// When every attempt fails the previous port stays recorded, so the next
// call tries again.
void Rebind(TorrentSessionState& state, const SockAddr& bind, uint16_t bind_port) {
  MainSettings& main_settings = GetSessionMainSettings();
  if (!state.listeners[0]) state.listeners[0] = new PeerListenConnection();
  if (!state.listeners[1] && main_settings.net_disable_incoming_ipv6.load(std::memory_order_relaxed) == 0) {
    state.listeners[1] = new PeerListenConnection();
  }
  SockAddr ipv4;
  ipv4.InitAny(false);
  SockAddr ipv6;
  ipv6.InitAny(true);
  if (bind.IsIPv4Form()) {
    if (!IsAnyAddress(bind)) ipv4 = bind;
  } else if (!IsAnyAddress(bind)) {
    ipv6 = bind;
  }
  const uint32_t last = bind_port != 0 ? kLastPort : kLastAutomaticPort;
  const uint32_t first = FirstPort(bind_port);
  uint32_t port = first;
  for (uint32_t attempt = 0; attempt < kBindAttempts; ++attempt, ++port) {
    if (port > last) port = kFirstAutomaticPort;
    ipv4.port = static_cast<uint16_t>(port);
    ipv6.port = static_cast<uint16_t>(port);
    const bool taken = state.listeners[0]->ListenOn(ipv4) &&
                       (!state.listeners[1] || state.listeners[1]->ListenOn(ipv6)) && ListenUdp(ipv4, ipv6);
    if (!taken) continue;
    // Peers that were told the first port (a configured one above all)
    // reach another program there, or another daemon: said once, here.
    if (port != first) {
      LogLine("Listening port %u is taken, listening on port %u instead", static_cast<unsigned>(first),
              static_cast<unsigned>(port));
    }
    main_settings.actual_bind_port.store(static_cast<int32_t>(port), std::memory_order_relaxed);
    state.last_bound_address = bind;
    state.last_bound_address.port = bind_port;
    return;
  }
}

// The core listeners run on the core message thread under the core lock,
// which must not be taken while the network lock is held.
void NotifyListenPort(uint16_t port) {
  PostCallbackToMessageThread(
      [port] { GetCoreListenerList().Notify(&VavoCoreListener::OnListenPortChanged, port); });
}

}  // namespace

uint32_t GetSessionLocalIPv4() { return GetLocalIPv4(BindInterface().c_str()); }

void TorrentSession::ApplyListenSettings(bool force) {
  if (NetworkState::GetCurrent().type == NetworkState::ConnectionType::NO_NETWORK) return;
  TorrentSessionState& state = GetTorrentSessionState();
  const std::string bind_interface = BindInterface();
  SockAddr bind;
  bind.InitAny(kPreferIPv6);
  if (!bind_interface.empty()) bind = GetDefaultLocalAddress(bind_interface.c_str());
  // Only the low 16 bits name a port; 0 there asks for an automatic one.
  const MainSettings& main_settings = GetSessionMainSettings();
  const auto bind_port = static_cast<uint16_t>(main_settings.bind_port.load(std::memory_order_relaxed));
  if (force || bind.CompareIp(state.last_bound_address) != 0 || bind_port != state.last_bound_address.port) {
    Rebind(state, bind, bind_port);
  }
  NotifyListenPort(static_cast<uint16_t>(main_settings.actual_bind_port.load(std::memory_order_relaxed)));
  if (force) {
    if (state.web_listener.open) state.web_listener.open(state.settings_store.get());
    // Fresh mapping runs start at the refresh below.
    if (state.settings.upnp_enabled) state.last_mapping_enabled = false;
  }
  RefreshPortMapping();
}

void TorrentSession::RefreshPortMapping() {
  TorrentSessionState& state = GetTorrentSessionState();
  const bool enabled = state.settings.upnp_enabled;
  bool changed = false;
  if (enabled == state.last_mapping_enabled) {
    if (state.mapping_countdown > 0) --state.mapping_countdown;
  } else {
    state.last_mapping_enabled = enabled;
    state.mapping_countdown = 0;
    changed = true;
  }
  // Mappings made before stay until the shutdown removes them.
  if (!enabled) return;
  const uint32_t local = GetSessionLocalIPv4();
  const auto port =
      static_cast<uint16_t>(GetSessionMainSettings().actual_bind_port.load(std::memory_order_relaxed));
  PortMapping& mapping = PortMapping::Instance();
  if (!mapping.IsUpnpBusy()) {
    bool start = false;
    if (local != state.last_local_address) {
      SockAddr now;
      now.SetIPv4(local, 0);
      if (state.last_local_address != 0) {
        SockAddr before;
        before.SetIPv4(state.last_local_address, 0);
        LogMaskedStrict(kLogAddress, "Changing IP address from %a to %a", &before, &now);
      } else {
        LogMaskedStrict(kLogAddress, "UPNP: Using IP address %a", &now);
      }
      state.last_local_address = local;
      start = true;
    } else {
      start = state.mapping_countdown == 0;
    }
    if (start) {
      state.mapping_countdown = kMappingRenewalSeconds;
      mapping.StartUpnp(local, port, state.settings.upnp_tcp_only);
    }
  }
  if (!mapping.IsNatPmpBusy() && changed) mapping.StartNatPmp(local, port);
  mapping.UpnpTick();
  mapping.NatPmpTick();
}

}  // namespace zuza
