#pragma once
// The user interfaces' listeners. A UI listener is a core listener that also
// takes user notices (ShowNotification). VavoUIListenerController keeps the
// list of UI listeners, registers each with the core as well (so core
// notifications reach it directly), and hands notices, the listening port's
// changes and the console's applied settings on to all of them, in the order
// they were added.
//
// Notices reach the listeners only while user notifications are switched on,
// that is while the controller holds its user-notifications component
// (webui/vavo_user_notifications.h), which turns core events into notices.
// With notifications off every notice is dropped.
//
// The controller is the manager's notification sink: core code posts notices
// through it (PostNotification).
//
// Threads: the core message thread or under the core lock. AddUIListener,
// RemoveUIListener and SetUserNotificationsEnabled take the core lock
// themselves; forwarding relies on the caller holding it. A listener must
// not add or remove UI listeners from inside a forwarded call.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/vavo_core_listener.h"
#include "core/vavo_notification.h"

namespace zuza {

class VavoUserNotifications;

class VavoUIListener : public VavoCoreListener {
 public:
  virtual void ShowNotification(const std::shared_ptr<VavoNotification>& /*notification*/) {}
  virtual ~VavoUIListener() = default;
};

using UIListenerEntry = Listener<VavoUIListener*>;

class VavoUIListenerController final : public VavoUIListener, public VavoNotificationSink {
 public:
  // Registers itself with the core as "VavoUIListenerController".
  VavoUIListenerController();
  ~VavoUIListenerController() override;
  VavoUIListenerController(const VavoUIListenerController&) = delete;
  VavoUIListenerController& operator=(const VavoUIListenerController&) = delete;

  // 0 for a null listener or one already in the list; otherwise the list
  // keeps the entry and the result of registering it with the core.
  int32_t AddUIListener(const UIListenerEntry& entry);
  // Takes the listener out of the list (the others keep their order) and
  // out of the core's registry, also when the list did not hold it; the
  // result of the core's removal when the list held it, else 0.
  int32_t RemoveUIListener(VavoCoreListener* listener);
  // What the "show_notifications" setting asks for: on makes the
  // user-notifications component unless there is one (it registers itself
  // as a UI listener), off deletes it.
  void SetUserNotificationsEnabled(bool enabled);
  bool AreUserNotificationsEnabled() const { return user_notifications_ != nullptr; }
  VavoUserNotifications* GetUserNotifications() const { return user_notifications_.get(); }

  // Hands the notice to every UI listener, in list order, while user
  // notifications are on; drops it otherwise.
  void ShowNotification(const std::shared_ptr<VavoNotification>& notification) override;
  void PostNotification(std::shared_ptr<VavoNotification> notification) override { ShowNotification(notification); }
  // Forwarded to every UI listener, which hears them once more as a core
  // listener.
  void OnListenPortChanged(uint16_t port) override ZUZA_REQUIRES(g_core_lock);
  void OnAgentSettingsApplied(const BencodedDict& settings) override ZUZA_REQUIRES(g_core_lock);

  size_t GetUIListenerCount() const { return listeners_.size(); }

 private:
  std::unique_ptr<VavoUserNotifications> user_notifications_;
  std::vector<UIListenerEntry> listeners_;
};

// The process's controller, made on first use and kept to the process's
// end. Core message thread or under the core lock.
VavoUIListenerController& GetVavoUIListenerController();

}  // namespace zuza
