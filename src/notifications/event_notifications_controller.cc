#include "notifications/event_notifications_controller.h"


#include "base/log.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "platform/clock_cache.h"
#include "mydevices/vavo_master_folder.h"
#include "notifications/event_notifications_host.h"
#include "notifications/local_event_notifications.h"

namespace zuza {

namespace {

EventNotificationsHost* g_host = nullptr;

constexpr int64_t kSweepInterval = 29;

// The shared notification as the controller handles it.
std::shared_ptr<EventNotification> AsEvent(const std::shared_ptr<MdSharedNotification>& shared) {
  return std::dynamic_pointer_cast<EventNotification>(shared);
}

}  // namespace

void SetEventNotificationsHost(EventNotificationsHost* host) { g_host = host; }

EventNotificationsHost* GetEventNotificationsHost() { return g_host; }

VavoMasterFolder* GetNotificationsMasterFolder() { return g_host ? g_host->GetMasterFolder() : nullptr; }

EventNotificationsController::EventNotificationsController(EventNotificationsHost& host)
    : host_(host), marketing_(*this, host), trigger_(*this, host), listener_(*this), local_(*this) {
  SetEventNotificationsHost(&host);
  SetMdNotificationFactory(&factory_);
}

EventNotificationsController::~EventNotificationsController() {
  if (GetMdNotificationFactory() == &factory_) SetMdNotificationFactory(nullptr);
  if (GetEventNotificationsHost() == &host_) SetEventNotificationsHost(nullptr);
}

void EventNotificationsController::Load(const BencodedDict* dict) {
  listener_.Init();
  trigger_.Init();
  marketing_.Load(dict ? dict->GetDictConst("marketing") : nullptr);
  local_.Load(dict ? dict->GetDictConst("local") : nullptr);
}

void EventNotificationsController::Save(BencodedDict& dict) {
  // Listing announces the scheduled promotions that became due.
  GetVisibleNotifications();
  if (BencodedDict* marketing = dict.AddDict("marketing")) marketing_.Save(*marketing);
  if (BencodedDict* local = dict.AddDict("local")) local_.Save(*local);
}

bool EventNotificationsController::AddNotification(const std::shared_ptr<EventNotification>& notification) {
  if (!notification) return false;
  if (notification->IsExpired()) {
    LogMasked(kLogNotifications,
              "Trying to add notification that must be deleted: %s (now = %lu ttl = %lu timeadg = %lu is_used = %d)",
              notification->GetId().c_str(), static_cast<unsigned long>(CachedWallClockSeconds.load()),
              static_cast<unsigned long>(notification->GetTtl()), static_cast<unsigned long>(GetNotificationTime()),
              notification->IsUsed() ? 1 : 0);
    return false;
  }
  switch (notification->GetScope()) {
    case NotificationScope::kLocal: {
      auto local = std::dynamic_pointer_cast<LocalEventNotification>(notification);
      if (!local || !local_.Add(std::move(local))) return false;
      break;
    }
    case NotificationScope::kShared: {
      VavoMasterFolder* master = host_.GetMasterFolder();
      auto shared = std::dynamic_pointer_cast<MdEventNotification>(notification);
      if (!master || !shared) return false;
      CoreLock lock;
      if (!master->AddNotification(shared)) return false;
      break;
    }
    default:
      LOG_ASSERT(false);
      break;
  }
  notification->Notify(false);
  return true;
}

int EventNotificationsController::DeleteNotification(std::string_view id) {
  bool found = false;
  if (VavoMasterFolder* master = host_.GetMasterFolder()) {
    // A copy: marking reaches listeners that may change the list.
    const std::vector<std::shared_ptr<MdSharedNotification>> shared = master->GetNotifications();
    for (const std::shared_ptr<MdSharedNotification>& notification : shared) {
      if (notification->GetId() != id) continue;
      notification->MarkUsed();
      found = true;
    }
  }
  const std::vector<std::shared_ptr<LocalEventNotification>> local = local_.GetList();
  for (const std::shared_ptr<LocalEventNotification>& notification : local) {
    if (notification->GetId() != id) continue;
    notification->MarkUsed();
    found = true;
  }
  return found ? 0 : 1;
}

void EventNotificationsController::OnSecondsTick() {
  marketing_.Tick();
  const int64_t now = GetNotificationTime();
  if (now - last_sweep_ > kSweepInterval) {
    last_sweep_ = now;
    if (VavoMasterFolder* master = host_.GetMasterFolder()) {
      const std::vector<std::shared_ptr<MdSharedNotification>> shared = master->GetNotifications();
      for (const std::shared_ptr<MdSharedNotification>& notification : shared) {
        if (!notification->IsUsed() && notification->IsExpired()) {
          notification->MarkUsed();
        } else if (const std::shared_ptr<EventNotification> event = AsEvent(notification)) {
          event->Notify(false);
        }
      }
    }
    std::vector<std::shared_ptr<LocalEventNotification>>& list = local_.GetList();
    const std::vector<std::shared_ptr<LocalEventNotification>> local = list;
    for (const std::shared_ptr<LocalEventNotification>& notification : local) {
      if (!notification->IsExpired()) continue;
      notification->Notify(true);
      std::erase(list, notification);
    }
  }
  CoreLock lock;
  unread_count_.store(CountUnread() + host_.CountPendingAccessRequests(), std::memory_order_seq_cst);
}

bool EventNotificationsController::Available() const { return host_.IsStateLoaded() && !host_.IsShuttingDown(); }

std::shared_ptr<EventNotification> EventNotificationsController::ActiveReport() const {
  return active_report_ ? active_report_() : nullptr;
}

uint64_t EventNotificationsController::CountUnread() const {
  if (!Available()) return 0;
  uint64_t count = 0;
  if (VavoMasterFolder* master = host_.GetMasterFolder()) {
    for (const std::shared_ptr<MdSharedNotification>& notification : master->GetNotifications()) {
      const std::shared_ptr<EventNotification> event = AsEvent(notification);
      if (event && event->IsActive() && event->CountsAsUnread()) ++count;
    }
  }
  for (const std::shared_ptr<LocalEventNotification>& notification : local_.GetList()) {
    if (notification->IsActive() && notification->CountsAsUnread()) ++count;
  }
  if (ActiveReport()) ++count;
  return count;
}

std::vector<std::shared_ptr<EventNotification>> EventNotificationsController::GetVisibleNotifications() const {
  std::vector<std::shared_ptr<EventNotification>> visible;
  if (!Available()) return visible;
  if (VavoMasterFolder* master = host_.GetMasterFolder()) {
    const std::vector<std::shared_ptr<MdSharedNotification>> shared = master->GetNotifications();
    for (const std::shared_ptr<MdSharedNotification>& notification : shared) {
      const std::shared_ptr<EventNotification> event = AsEvent(notification);
      if (!event || !event->IsActive()) continue;
      if (event->GetType() == "promo_md_local") {
        if (GetNotificationTime() < event->GetDate()) continue;
        event->Notify(false);
      }
      visible.push_back(event);
    }
  }
  for (const std::shared_ptr<LocalEventNotification>& notification : local_.GetList()) {
    if (notification->IsActive()) visible.push_back(notification);
  }
  if (std::shared_ptr<EventNotification> report = ActiveReport()) visible.push_back(std::move(report));
  return visible;
}

int EventNotificationsController::Serialize(BencodedDict& out) const {
  BencodedList* list = out.AddList("value");
  for (const std::shared_ptr<EventNotification>& notification : GetVisibleNotifications()) {
    notification->Serialize(*list->AddDict());
  }
  return 0;
}

std::shared_ptr<MdSharedNotification> EventNotificationsController::SharedFactory::CreateFromDict(
    const BencodedDict& dict) {
  return std::dynamic_pointer_cast<MdSharedNotification>(EventNotification::CreateFromDict(dict));
}

bool EventNotificationsController::SharedFactory::AddNotification(
    const std::shared_ptr<MdSharedNotification>& notification) {
  return owner_.AddNotification(AsEvent(notification));
}

}  // namespace zuza
