#pragma once
// NetworkState: what kind of network the device is on, and the wireless
// network's name (empty on this platform). The process keeps one current
// state, made on first use as {WIRED_NETWORK, ""} and never freed; nothing
// assigns its type afterwards, and network-change events overwrite only its
// SSID. LAN discovery runs only on a LAN type; network users skip work while
// the type is NO_NETWORK.
//
// Threads: the current state's SSID is read and written on the core message
// thread; any thread may read its type, which does not change.

#include <cstdint>
#include <string>

namespace zuza {

struct NetworkState {
  // Values outside the named ones may arrive in change events.
  enum class ConnectionType : int32_t {
    NO_NETWORK = 0,
    MOBILE_NETWORK = 1,
    WIFI_NETWORK = 2,
    WIRED_NETWORK = 3,
  };

  ConnectionType type = ConnectionType::WIRED_NETWORK;
  std::string ssid;

  // The process-wide current state.
  static NetworkState& GetCurrent();

  // Wi-Fi or wired: a local network on which LAN discovery may run.
  bool IsLanType() const { return type == ConnectionType::WIFI_NETWORK || type == ConnectionType::WIRED_NETWORK; }
};

// "NO_NETWORK", "MOBILE_NETWORK", "WIFI_NETWORK", "WIRED_NETWORK", and
// "UNKNOWN" for any other value.
const char* GetConnectionTypeName(NetworkState::ConnectionType type);

}  // namespace zuza
