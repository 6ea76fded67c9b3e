#include "notifications/event_notifications_controller.h"

#include "codec/benc_dict.h"

namespace zuza {

void EventNotificationsController::Serialize(BencodedDict& out) const {
  out.AddList("value");
}

bool EventNotificationsController::AddNotification(
    const std::shared_ptr<EventNotification>& /*notification*/) {
  return false;
}

bool EventNotificationsController::DeleteNotification(std::string_view /*id*/) {
  return false;
}

}  // namespace zuza
