#include "core/vavo_notification.h"

#include <utility>

#include "base/log.h"
#include "platform/linux_vavo_platform_api.h"

namespace zuza {

VavoNotification::VavoNotification(std::string_view type, std::string_view title, std::string_view text,
                                   std::string_view argument, bool flag, int32_t callback_number,
                                   std::vector<std::string> items)
    : type_(type),
      title_(title),
      text_(text),
      argument_(argument),
      flag_(flag),
      callback_number_(callback_number),
      items_(std::move(items)) {}

VavoNotificationDoNothing::VavoNotificationDoNothing(std::string_view type, std::string_view title,
                                                     std::string_view text, bool flag)
    : VavoNotification(type, title, text, std::string_view(), flag) {}

VavoNotificationOpenPath::VavoNotificationOpenPath(std::string_view type, std::string_view title,
                                                   std::string_view text, std::string_view path,
                                                   std::span<const std::string> items, bool flag)
    : VavoNotification(type, title, text, path, flag, 0,
                       std::vector<std::string>(items.begin(), items.end())) {}

// The platform selects one item in the path it opens: the first.
void VavoNotificationOpenPath::Run() const {
  LOG_ASSERT(!GetArgument().empty());
  VavoPlatformAPI::OpenPath(GetArgument(), GetItems().empty() ? std::string() : GetItems().front());
}

VavoNotificationOpenUrl::VavoNotificationOpenUrl(std::string_view type, std::string_view title,
                                                 std::string_view text, std::string_view url, bool flag)
    : VavoNotification(type, title, text, url, flag) {}

void VavoNotificationOpenUrl::Run() const {
  LOG_ASSERT(!GetArgument().empty());
  VavoPlatformAPI::OpenUrl(GetArgument());
}

void VavoDesktopNotification::Run() const {
  LogAssertFailed(__FILE__, __LINE__);
}

VavoNotificationOpenMainWindow::VavoNotificationOpenMainWindow(std::string_view type, std::string_view title,
                                                               std::string_view text, std::string_view page,
                                                               bool flag)
    : VavoDesktopNotification(type, title, text, page, flag) {}

VavoNotificationOpenWindow::VavoNotificationOpenWindow(std::string_view type, std::string_view title,
                                                       std::string_view text, std::string_view window,
                                                       bool flag)
    : VavoDesktopNotification(type, title, text, window, flag) {}

VavoNotificationJSCallback::VavoNotificationJSCallback(std::string_view type, std::string_view title,
                                                       std::string_view text, int32_t callback_number,
                                                       std::string_view payload, bool flag)
    : VavoDesktopNotification(type, title, text, payload, flag, callback_number) {}

}  // namespace zuza
