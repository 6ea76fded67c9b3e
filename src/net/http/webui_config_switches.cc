#include "net/http/webui_config_switches.h"

#include <atomic>

#include "util/setting_values.h"

namespace {

std::atomic<bool> g_allow_empty_password{true};
// Written while the configuration is read, read by the web UI's threads.
GuardedValue<std::string> g_context;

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
