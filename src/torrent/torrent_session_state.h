#pragma once
// The torrent session's process-wide values, shared by the files that make
// up TorrentSession. Everything here is read and written under the network
// lock; the shutting-down flag alone is atomic, as any thread reads it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/sockaddr.h"
#include "platform/thread_record.h"
#include "settings/settings_values.h"
#include "torrent/torrent_session.h"

namespace zuza {

class PeerListenConnection;
class TransferSettings;

struct TorrentSessionState {
  TorrentSessionState() { last_bound_address.InitAny(kPreferIPv6); }

  // The record Start was given; null before the first Start. Written under
  // the network lock, read from any thread (the rate limits).
  std::atomic<MainSettings*> main_settings{nullptr};

  ThreadRecord network_thread;
  // IPv4 and IPv6. Made at the first bind; they live in the socket table,
  // which deletes them when the network thread ends (they are forgotten
  // then, and made again by the next start).
  PeerListenConnection* listeners[2] = {nullptr, nullptr};
  // The bind address of the last successful bind, its port holding the
  // bind_port of that bind.
  SockAddr last_bound_address;
  // Seconds until the UPnP mapping is renewed.
  int32_t mapping_countdown = 0;
  // Host order; 0 before the first UPnP run.
  uint32_t last_local_address = 0;
  bool last_mapping_enabled = false;
  std::string external_address;
  bool external_address_confirmed = false;
  bool mappings_released = false;
  SessionSettings settings;
  // The settings store Start was given (may be null): the client API's
  // switch and port are read from it whenever the web listener reopens.
  std::shared_ptr<TransferSettings> settings_store;
  SessionWebListener web_listener;
};

TorrentSessionState& GetTorrentSessionState();

// The record Start was given. Asking before the first Start is a
// programming error (the listen and mapping code runs only after it).
MainSettings& GetSessionMainSettings();

// Stops both listeners listening; they stay for the next bind.
void CloseSessionListeners(TorrentSessionState& state);

// The local IPv4 address (host order, 0 when none) that bind_interface
// designates, or the machine's first one.
uint32_t GetSessionLocalIPv4();

}  // namespace zuza
