#pragma once
// EventNotificationsController: the one store of event notifications. Shared
// ones go to the my-devices folder's list (none exist without that folder),
// local ones to the local list, wrapper ones only to the core listeners.
// Every second it refreshes the unread count (unread notifications plus
// access requests still undecided, readable without the core lock); every
// 30 seconds of the notification clock it sweeps: an unused shared one
// past its ttl is marked used, a local one that expired is announced once
// more and dropped. Its state is vavo.dat's "notifications": "local" (the
// local controller's) and "marketing" (the marketing fetch's, which the
// tick drives first).
//
// Its rules: the hints of the first days (TriggerNotificationController)
// and the notifications of folder events
// (VavoListenerNotificationsController), which listen from Load on.
//
// It installs the host for the notification kinds and, for the my-devices
// folder, the factory that builds shared notifications from records and
// adds them here; both are cleared when it goes.
//
// Threads: the core message thread, under the core lock, except
// GetUnreadCount.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "codec/benc_dict.h"
#include "mydevices/md_shared_notification.h"
#include "notifications/event_notification.h"
#include "notifications/local_event_notifications_controller.h"
#include "notifications/marketing_notification_controller.h"
#include "notifications/trigger_notification_controller.h"
#include "notifications/vavo_listener_notifications_controller.h"

namespace zuza {

class EventNotificationsHost;

class EventNotificationsController final : public ApiSerializable {
 public:
  // The active feedback report's progress notification, or none.
  using ActiveReportHook = std::function<std::shared_ptr<EventNotification>()>;

  // The host outlives the controller.
  explicit EventNotificationsController(EventNotificationsHost& host);
  ~EventNotificationsController();
  EventNotificationsController(const EventNotificationsController&) = delete;
  EventNotificationsController& operator=(const EventNotificationsController&) = delete;

  // vavo.dat's "notifications", null when the manager starts empty.
  void Load(const BencodedDict* dict);
  void Save(BencodedDict& dict);

  // False for an expired one, a duplicate, or a shared one without a
  // my-devices folder. A wrapper is announced and not stored.
  bool AddNotification(const std::shared_ptr<EventNotification>& notification);
  // Marks used every notification of that id: 0 when one matched, 1 when
  // none did.
  int DeleteNotification(std::string_view id);
  void OnSecondsTick();

  uint64_t CountUnread() const;
  uint64_t GetUnreadCount() const { return unread_count_.load(std::memory_order_seq_cst); }
  // The shared ones, the local ones, then the active report's; a scheduled
  // promotion only from its date, announced as it first appears (which
  // changes what the notifications told their listeners, not what the
  // controller holds).
  std::vector<std::shared_ptr<EventNotification>> GetVisibleNotifications() const;
  // The list "value", one dictionary per visible notification.
  int Serialize(BencodedDict& out) const override;

  void SetActiveReportHook(ActiveReportHook hook) { active_report_ = std::move(hook); }
  LocalEventNotificationsController& GetLocal() { return local_; }
  TriggerNotificationController& GetTrigger() { return trigger_; }
  MarketingNotificationController& GetMarketing() { return marketing_; }

 private:
  // What the my-devices folder builds its records with and adds through.
  class SharedFactory : public MdNotificationFactory {
   public:
    explicit SharedFactory(EventNotificationsController& owner) : owner_(owner) {}
    std::shared_ptr<MdSharedNotification> CreateFromDict(const BencodedDict& dict) override;
    bool AddNotification(const std::shared_ptr<MdSharedNotification>& notification) override;

   private:
    EventNotificationsController& owner_;
  };

  bool Available() const;
  std::shared_ptr<EventNotification> ActiveReport() const;

  EventNotificationsHost& host_;
  // Destroyed in the reverse order: the local list first, then the rules,
  // then the marketing fetch.
  MarketingNotificationController marketing_;
  TriggerNotificationController trigger_;
  VavoListenerNotificationsController listener_;
  LocalEventNotificationsController local_;
  int64_t last_sweep_ = 0;
  std::atomic<uint64_t> unread_count_{0};
  ActiveReportHook active_report_;
  SharedFactory factory_{*this};
};

}  // namespace zuza
