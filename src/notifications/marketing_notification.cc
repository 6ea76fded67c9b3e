#include "notifications/marketing_notification.h"

namespace zuza {

std::shared_ptr<EventNotification> CreateMarketingNotification(const BencodedDict& /*record*/) {
  return nullptr;
}

}  // namespace zuza
