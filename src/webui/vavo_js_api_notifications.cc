// The web UI's notifications: the list the manager's notification store
// shows ("getnotifications", one dictionary per notification, each written
// by the notification itself) and marking one used ("deletenotification").
//
// Both read core state: they take the core lock (CoreAction) and refuse
// while shutting down. An id no notification has is not a failure of the
// request: the reply is 200 with the store's code under "status" and its
// text under "error".

#include <cstddef>
#include <string_view>

#include "codec/benc_dict.h"
#include "manager/vavo_manager.h"
#include "notifications/event_notifications_controller.h"
#include "platform/vavo_error.h"
#include "webui/core_action.h"
#include "webui/vavo_js_api.h"

namespace zuza {

unsigned VavoJSApi::ApiGetNotifications(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  manager->GetEventNotifications().Serialize(result);
  return kOk;
}

unsigned VavoJSApi::ApiDeleteNotification(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  size_t length = 0;
  const char* id = params.GetStringPtr("id", &length);
  if (!id) return Fail(result, "Missing required parameter \"id\".");
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  const int code = manager->GetEventNotifications().DeleteNotification(std::string_view(id, length));
  if (code != 0) {
    result.SetStringObj("error", GetVavoErrorText(static_cast<VAVO_ERROR>(code)));
    result.SetInt("status", code);
  }
  return kOk;
}

}  // namespace zuza
