#include "settings/network_settings.h"

#include <cstdint>
#include <string>

#include "base/main_thread_command.h"
#include "base/sockaddr.h"
#include "netconfig/network_config.h"
#include "netconfig/network_interfaces.h"
#include "netconfig/network_lock.h"
#include "settings/settings_values.h"

namespace zuza {

namespace {

constexpr uint32_t kNetworkReloadCommand = 262;

// Read and written under the network lock.
ListenSettingsHandler g_listen_settings_handler = nullptr;

}  // namespace

void SetListenSettingsHandler(ListenSettingsHandler handler) {
  NetworkLockGuard lock;
  g_listen_settings_handler = handler;
}

void ApplyNetworkSettings(bool restart, bool post_reload) {
  {
    NetworkLockGuard lock;
    std::string bind_interface = g_main_settings.bind_interface.Get().value_or("");
    SockAddr local = GetDefaultLocalAddress(bind_interface.c_str());
    SetCachedLocalAddress(local);
    SetCachedNetworkInterfaces(GetNetworkInterfaces());

    NetworkConfig config = Network_GetConfig();
    if (bind_interface.empty()) {
      config.outgoing_address.InitAny(kPreferIPv6);
    } else {
      config.outgoing_address = local;
    }
    int32_t first_port = g_main_settings.net_outgoing_port.load(std::memory_order_relaxed);
    int32_t last_port = g_main_settings.net_outgoing_max_port.load(std::memory_order_relaxed);
    config.outgoing_address.port = static_cast<uint16_t>(first_port);
    config.outgoing_max_port = last_port < first_port ? 0 : last_port;

    // The proxy values change under this same lock (settings_values.h), so
    // the record takes one consistent set of them.
    const ProxySettings& proxy = g_proxy_settings;
    config.proxy_host = proxy.proxy.Get().value_or("");
    config.proxy_type = static_cast<uint32_t>(proxy.type.load(std::memory_order_relaxed));
    config.proxy_port = static_cast<uint32_t>(proxy.port.load(std::memory_order_relaxed));
    config.proxy_auth = proxy.auth.load(std::memory_order_relaxed) != 0;
    config.proxy_p2p = proxy.p2p.load(std::memory_order_relaxed) != 0;
    config.proxy_resolve = proxy.resolve.load(std::memory_order_relaxed) != 0;
    config.proxy_username = proxy.username.Get().value_or("");
    config.proxy_password = proxy.password.Get().value_or("");
    Network_SetConfig(config);
    if (g_listen_settings_handler) g_listen_settings_handler(restart);
  }
  if (post_reload) PostMainThreadCommand(kNetworkReloadCommand, nullptr);
}

bool Network_IsAddressAllowed(const SockAddr& address) {
  if (IsLocalAddress(address) && !g_main_settings.net_allow_lan_connections.load(std::memory_order_relaxed)) return false;
  if (address.IsIPv4Form()) return !g_main_settings.net_disable_ipv4.load(std::memory_order_relaxed);
  if (address.family == SockAddr::kFamilyIPv6) return !g_main_settings.net_disable_ipv6.load(std::memory_order_relaxed);
  return true;
}

}  // namespace zuza
