#include "netconfig/webui_config_switches.h"

#include <atomic>
#include <utility>

#include "base/setting_values.h"

namespace zuza {

namespace {

std::atomic<bool> g_allow_empty_password{true};
std::atomic<bool> g_user_interface{false};
// Written while the configuration is read or applied, read by the web UI's
// threads.
GuardedValue<std::string> g_context;
GuardedValue<WebUIListenerConfig> g_listener_config;

}  // namespace

void SetWebUIAllowEmptyPassword(bool allow) {
  g_allow_empty_password.store(allow, std::memory_order_relaxed);
}

bool GetWebUIAllowEmptyPassword() {
  return g_allow_empty_password.load(std::memory_order_relaxed);
}

void SetWebUIContext(const std::string& context) {
  g_context.Set(context);
}

std::string GetWebUIContext() {
  return g_context.Get();
}

void SetWebUIListenerConfig(WebUIListenerConfig config) {
  g_listener_config.Set(std::move(config));
}

WebUIListenerConfig GetWebUIListenerConfig() {
  return g_listener_config.Get();
}

void SetUserInterfaceFlag(bool enabled) {
  g_user_interface.store(enabled, std::memory_order_relaxed);
}

bool GetUserInterfaceFlag() {
  return g_user_interface.load(std::memory_order_relaxed);
}

}  // namespace zuza
