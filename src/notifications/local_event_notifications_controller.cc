#include "notifications/local_event_notifications_controller.h"

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_listeners.h"
#include "notifications/event_notification.h"
#include "notifications/event_notifications_controller.h"
#include "notifications/local_event_notifications.h"

namespace zuza {

namespace {

constexpr int64_t kPendingEventDelay = 15;
constexpr int32_t kDefaultEventType = 2;

}  // namespace

LocalEventNotificationsController::LocalEventNotificationsController(EventNotificationsController& owner)
    : owner_(owner) {}

LocalEventNotificationsController::~LocalEventNotificationsController() {
  if (registered_) UnregisterCoreListener(this);
}

void LocalEventNotificationsController::Load(const BencodedDict* dict) {
  if (!registered_) registered_ = RegisterCoreListener(CoreListenerEntry(this, "LocalEventNotificationsController"));
  events_.push_back({kDefaultEventType, 0});
  if (!dict) return;
  last_fired_time_ = dict->GetInt64("last_fired_time", 0);
  if (dict->GetInt64("last_event_shown", 0) == 0) {
    pending_delay_ = kPendingEventDelay;
    last_event_ = dict->GetInt("last_event", 0);
  }
  const BencodedList* events = dict->GetListConst("events");
  for (size_t i = 0; events && i < events->Size(); ++i) {
    const BencodedDict* saved = events->GetDictConst(i);
    if (!saved) continue;
    const int32_t type = saved->GetInt("type", 0);
    for (EventEntry& entry : events_) {
      if (entry.type != type) continue;
      entry.last_fired = saved->GetInt64("last_fired_time", 0);
      break;
    }
  }
}

void LocalEventNotificationsController::Save(BencodedDict& dict) const {
  dict.SetInt64("last_fired_time", last_fired_time_);
  dict.SetInt("last_event_shown", pending_delay_ == 0 ? 1 : 0);
  dict.SetInt("last_event", last_event_);
  BencodedList* events = dict.AddList("events");
  for (const EventEntry& entry : events_) {
    BencodedDict* saved = events->AddDict();
    saved->SetInt("type", entry.type);
    saved->SetInt64("last_fired_time", entry.last_fired);
  }
}

bool LocalEventNotificationsController::Add(std::shared_ptr<LocalEventNotification> notification) {
  for (const std::shared_ptr<LocalEventNotification>& listed : list_) {
    if (listed->IsSame(*notification)) return false;
  }
  list_.push_back(std::move(notification));
  return true;
}

void LocalEventNotificationsController::OnSecondsTick(int64_t /*now_seconds*/) {
  if (pending_delay_ <= 0) return;
  --pending_delay_;
  if (pending_delay_ != 0) return;
  const bool added = owner_.AddNotification(std::make_shared<PromoMDLocalEventNotification>(last_event_));
  LogMaskedStrict(kLogNotifications, "Trigger notifications: create notification %d, added = %d", last_event_,
                  added ? 1 : 0);
}

}  // namespace zuza
