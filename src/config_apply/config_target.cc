#include "config_apply/config_target.h"

#include <atomic>

namespace zuza {

namespace {

// Read on the core message thread, set on the main thread.
std::atomic<ConfigTarget*> g_target{nullptr};

}  // namespace

ConfigTarget* GetConfigTarget() {
  return g_target.load(std::memory_order_acquire);
}

void SetConfigTarget(ConfigTarget* target) {
  g_target.store(target, std::memory_order_release);
}

}  // namespace zuza
