// Network changes: every connection is dropped and the network services are
// restarted in order, with the transfers stopped (kNetworkReload) meanwhile.
// One reload at a time: a change asked for while one runs waits for it.

#include "base/log.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/core_state.h"
#include "core/message_thread.h"
#include "discovery/relay_connection.h"
#include "discovery/tracker_controller.h"
#include "discovery/tunnel_check_connection.h"
#include "discovery/vavo_discovery.h"
#include "http/http_connection_pool.h"
#include "lan_discovery/lan_discovery.h"
#include "manager/vavo_manager.h"
#include "net/connection_pool.h"
#include "netconfig/network_lock.h"
#include "netconfig/network_state.h"
#include "port_mapping/upnp.h"
#include "settings/network_settings.h"
#include "torrent/torrent_session.h"

namespace zuza {

namespace {

// How long a change refused by a running reload waits before it asks again.
constexpr uint32_t kNetworkChangeRetryMs = 10;

}  // namespace

void VavoManager::ScheduleNetworkChange(NetworkState::ConnectionType type) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (ChangeNetwork(type)) return;
  // A reload is running and ends on a later pass of the core thread; a
  // delayed retry lets those passes sleep rather than re-post every pass.
  // Only the type is carried: the SSID is already in the current state.
  PostDelayedCallbackToMessageThread(kNetworkChangeRetryMs, [type] {
    VavoManager* manager = GetVavoManager();
    if (manager && !manager->IsShuttingDown()) manager->ScheduleNetworkChange(type);
  });
}

bool VavoManager::ChangeNetwork(NetworkState::ConnectionType type) {
  CoreLock lock;
  if (network_reload_in_progress_) return false;
  network_reload_in_progress_ = true;
  LogMasked(kLogCore, "We are about network reload");
  // The peer listeners stop listening; applying the network settings with
  // force reopens them once the reload is done. The open client sockets
  // close here under the network lock once the network layer tracks them.
  TorrentSession::CloseListeners();
  // LAN discovery forgets its flags and sockets unless the new type is
  // NO_NETWORK: the next pings build them on the new interfaces.
  if (type != NetworkState::ConnectionType::NO_NETWORK) LANDiscovery::Instance().Stop();
  // UPnP searches again from sockets on the new interfaces.
  {
    NetworkLockGuard network_lock;
    CloseUpnpSockets();
  }
  core_state_->SetNetworkAvailable(type != NetworkState::ConnectionType::NO_NETWORK);
  Stop(SuspendState::Source::kNetworkReload, 0);
  // The tracker controller drops its connections and listener tables.
  Tracker::Controller::Instance().Reset();
  // Every folder announces itself on the LAN again after the reload.
  VavoDiscovery::ResetPingCounters();
  // The HTTP client pool aborts its exchanges and tears its connections
  // down before returning; the management-agent client drops its console
  // connection and makes none until the reload is done.
  if (http_pool_) http_pool_->SuspendForNetworkRestart();
  if (managed_client_) managed_client_->Stop();
  // No new connection is made or accepted until the reload is done, incoming
  // connections still waiting for their first message are dropped, and the
  // relay connections close (streams through them end with them).
  ConnectionPool::Instance().SetEnabled(false);
  PostCallbackToMessageThread([] {
    TunnelCheckConnection::CloseAllPending();
    RelayConnection::CloseAll();
  });
  WaitForConnectionPoolRelease([type] {
    if (VavoManager* manager = GetVavoManager()) manager->NetworkReloaded(type);
  });
  return true;
}

void VavoManager::NetworkReloaded(NetworkState::ConnectionType type) {
  CoreLock lock;
  ConnectionPool::Instance().SetEnabled(true);
  // The management-agent client connects again. Without a network the
  // transfers stay stopped until a change brings one back.
  if (managed_client_) managed_client_->Resume();
  if (type != NetworkState::ConnectionType::NO_NETWORK) {
    // Builds nothing after the stop above; the next ping does.
    LANDiscovery::Instance().Init();
    // Applying the network settings with restart set reopens the listening
    // sockets that the reload closed (the torrent session's listen handler).
    ApplyNetworkSettings(true, false);
    StartTransfers(SuspendState::Source::kNetworkReload);
  }
  if (http_pool_) http_pool_->Resume();
  GetCoreListenerList().Notify(&VavoCoreListener::OnNetworkChanged);
  LogMasked(kLogCore, "Network reloaded");
  network_reload_in_progress_ = false;
}

}  // namespace zuza
