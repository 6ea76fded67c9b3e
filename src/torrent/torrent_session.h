#pragma once
// TorrentSession: the process-wide owner of the piece-transfer engine's
// network side. It starts the network thread once, binds the peer listeners
// to the configured port, keeps the port mappings of that port, hands the
// global rate limits to the bandwidth channel and posts the main thread's
// tick once a second, and stops all of it in order at shutdown. Its network
// thread answers the web UI's waiting long polls on every pass. It has no
// instances: its values live for the whole process.
//
// Threads: every session value is read and written under the network lock.
// ApplyListenSettings and RefreshPortMapping expect their caller to hold it
// (the settings code and the network thread do); the other operations take
// it themselves. IsShuttingDown may be read from any thread. Start and
// Shutdown are called by the core manager, once each, in that order.

#include <cstdint>
#include <memory>
#include <string>

#include "settings/settings_values.h"
#include "torrent/session_limits.h"

namespace zuza {

class TransferSettings;

class DnsResolver;
struct SockAddr;

// The engine's tuning values. The port-mapping switches are copied from the
// settings whenever the network settings are applied; the rest are fixed.
// The web server's listener, which the session opens with every forced
// application of the listen settings and closes with its own listeners, and
// whose waiting long polls the network thread answers on every pass. The
// engine has no web server: the layer that has one installs these before
// Start; without them the session opens none.
struct SessionWebListener {
  // (Re)opens it, the settings store Start was given at hand (null without
  // one). Network lock held.
  void (*open)(const TransferSettings* store) = nullptr;
  // Closes it and forgets its port. Network lock held.
  void (*close)() = nullptr;
  // The network thread's call on every pass (network lock held).
  void (*flush_events)() = nullptr;
};

struct SessionSettings {
  bool upnp_enabled = false;
  bool upnp_tcp_only = false;
  uint64_t block_size = kSessionBlockSize;
  uint64_t max_request_length = kSessionMaxRequestLength;
};

class TorrentSession {
 public:
  // Saves the settings, starts the network thread unless it runs, applies
  // the network settings with force (which binds the listeners) and saves
  // the settings again, so that actual_bind_port is on disk. The resolver
  // (may be null) must outlive Shutdown. main_settings is the record the
  // session reads its bind, rate and mapping settings from and writes
  // actual_bind_port into, live; it is handed to the UDP socket managers the
  // first start makes and to the network layer, which live as long as the
  // process, and so must it.
  static void Start(DnsResolver* resolver, MainSettings& main_settings,
                    std::shared_ptr<TransferSettings> settings = nullptr);
  // Installs the web server's listener; before Start. Takes the network lock.
  static void SetWebListener(const SessionWebListener& listener);

  // The settings store Start was given; null before Start or without one.
  // The client API's switches are read from it. Takes the network lock.
  static std::shared_ptr<TransferSettings> GetSettingsStore();

  // Stops the listeners listening; they stay, and the next
  // ApplyListenSettings with force reopens them. The web server's listener
  // closes and forgets its port. Takes the network lock.
  static void CloseListeners();

  // Rebinds the peer listeners when the bind address, bind_port or force
  // asks for it, trying ports from the first one upward until every
  // listener takes one (actual_bind_port then names it); then tells the core
  // listeners the listening port; with force it (re)opens the web server's
  // listener; then it refreshes the port mapping. Nothing while there is no
  // network. Network lock held by the caller.
  static void ApplyListenSettings(bool force);

  // Starts mapping runs when the upnp switch or the local IPv4 address
  // changed, or the renewal period ran out, and advances the mappers.
  // Network lock held by the caller.
  static void RefreshPortMapping();

  // The network thread's hook, every pass of its loop: once a second it
  // refreshes the mappings and, unless shutting down, hands the limits to
  // the bandwidth channel and posts the main thread's tick.
  static void OnNetworkTick(bool second);

  // Hands max_ul_rate and max_dl_rate (KiB/s) to the bandwidth channel and
  // wakes the network thread so that they take effect at once; nothing
  // before the first Start. Any thread.
  static void ApplyRateLimits();

  // The external port of the protocol's mapping: NAT-PMP's when it has one,
  // else UPnP's, else 0. Any thread.
  static uint16_t GetMappedPort(bool tcp);

  // A gateway's report of the external address. The unspecified address and
  // local-network addresses are ignored. Any thread.
  static void SetExternalAddress(const SockAddr& address);
  // The last external address a mapper reported ("%a" text, empty when
  // none) and whether a mapper has confirmed it.
  static std::string GetExternalAddress(bool* confirmed = nullptr);

  static SessionSettings GetSessionSettings();

  // Begins releasing the port mappings (once) and answers what the
  // shutdown still waits for: 0 when nothing, plus 2 while the mappings
  // are not released, plus 4 while the statistics collector is busy.
  static int32_t ZkShutdown();

  // Closes the listeners, waits until ZkShutdown answers 0, then stops and
  // joins the network thread. Called by the core manager's shutdown.
  static void Shutdown();

  // True from the first ZkShutdown until the shutdown's wait ends.
  static bool IsShuttingDown();
  // For tests that run engine code as it runs during a shutdown.
  static void SetShuttingDown(bool value);
};

}  // namespace zuza
