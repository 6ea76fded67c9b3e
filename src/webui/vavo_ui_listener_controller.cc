#include "webui/vavo_ui_listener_controller.h"

#include <algorithm>

#include "base/no_destructor.h"
#include "core/core_lock.h"
#include "webui/vavo_user_notifications.h"

namespace zuza {

VavoUIListenerController::VavoUIListenerController() {
  RegisterCoreListener(CoreListenerEntry(this, "VavoUIListenerController"));
}

VavoUIListenerController::~VavoUIListenerController() {
  UnregisterCoreListener(this);
  // Its destructor takes it out of the list, which must still be there.
  user_notifications_.reset();
}

void VavoUIListenerController::SetUserNotificationsEnabled(bool enabled) {
  // Forwarding reads the component under the core lock.
  CoreLock lock;
  if (!enabled) {
    user_notifications_.reset();
  } else if (!user_notifications_) {
    user_notifications_ = std::make_unique<VavoUserNotifications>(*this);
  }
}

void VavoUIListenerController::ShowNotification(const std::shared_ptr<VavoNotification>& notification) {
  if (!user_notifications_) return;
  for (size_t i = 0; i < listeners_.size(); ++i) {
    SetListenerCursor(&listeners_[i]);
    listeners_[i].listener->ShowNotification(notification);
  }
}

int32_t VavoUIListenerController::AddUIListener(const UIListenerEntry& entry) {
  if (!entry.listener) return 0;
  CoreLock lock;
  const auto same = [&](const UIListenerEntry& held) { return held.listener == entry.listener; };
  if (std::any_of(listeners_.begin(), listeners_.end(), same)) return 0;
  listeners_.push_back(entry);
  return RegisterCoreListener(CoreListenerEntry(entry.listener, entry.name)) ? 1 : 0;
}

int32_t VavoUIListenerController::RemoveUIListener(VavoCoreListener* listener) {
  CoreLock lock;
  const auto held = std::find_if(listeners_.begin(), listeners_.end(), [&](const UIListenerEntry& entry) {
    return static_cast<VavoCoreListener*>(entry.listener) == listener;
  });
  const bool found = held != listeners_.end();
  if (found) listeners_.erase(held);
  const bool unregistered = UnregisterCoreListener(listener);
  return found && unregistered ? 1 : 0;
}

void VavoUIListenerController::OnListenPortChanged(uint16_t port) {
  // The end is read again before each step; a listener does not change the
  // list from inside the call.
  for (size_t i = 0; i < listeners_.size(); ++i) {
    SetListenerCursor(&listeners_[i]);
    listeners_[i].listener->OnListenPortChanged(port);
  }
}

void VavoUIListenerController::OnAgentSettingsApplied(const BencodedDict& settings) {
  for (size_t i = 0; i < listeners_.size(); ++i) {
    SetListenerCursor(&listeners_[i]);
    listeners_[i].listener->OnAgentSettingsApplied(settings);
  }
}

VavoUIListenerController& GetVavoUIListenerController() {
  // Kept to the process's end: core listeners may still be told things
  // while static objects are destroyed.
  static NoDestructor<VavoUIListenerController> controller;
  return *controller;
}

}  // namespace zuza
