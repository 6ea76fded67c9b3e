// The factory the notifications library installs, and the ids that may
// name a notification's file.

#include "mydevices/md_shared_notification.h"

#include <algorithm>
#include <atomic>

namespace zuza {

namespace {

// Atomic although set under the core lock: a test's thread may read it
// while another installs a factory of its own.
std::atomic<MdNotificationFactory*> g_notification_factory{nullptr};

}  // namespace

void SetMdNotificationFactory(MdNotificationFactory* factory) {
  g_notification_factory.store(factory, std::memory_order_release);
}

MdNotificationFactory* GetMdNotificationFactory() {
  return g_notification_factory.load(std::memory_order_acquire);
}

bool IsValidNotificationId(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace zuza
