#pragma once
// EventNotificationsController: the notifications the user interfaces show
// and scripts read (marketing messages, the my-devices folder's notices),
// with their deleted marks. This build has no notification kinds: the
// controller holds none and refuses every one offered.
//
// Threads: the core message thread, under the core lock.

#include <memory>
#include <string_view>

namespace zuza {

class BencodedDict;
class EventNotification;

class EventNotificationsController {
 public:
  // Adds the list "value" to out, one record per current notification in
  // the controller's order.
  void Serialize(BencodedDict& out) const;
  // False when the notification is refused (an expired one, or, as here,
  // any).
  bool AddNotification(const std::shared_ptr<EventNotification>& notification);
  // Marks deleted every notification, local or the my-devices folder's,
  // whose id is the text byte for byte; false when none matched.
  bool DeleteNotification(std::string_view id);
};

}  // namespace zuza
