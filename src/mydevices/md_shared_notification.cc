#include "mydevices/md_shared_notification.h"

namespace zuza {

namespace {

MdNotificationFactory* g_notification_factory = nullptr;

}  // namespace

void SetMdNotificationFactory(MdNotificationFactory* factory) { g_notification_factory = factory; }

MdNotificationFactory* GetMdNotificationFactory() { return g_notification_factory; }

}  // namespace zuza
