// API version 1's notification methods: the notifications the user
// interfaces show, listed and deleted, and a marketing notification made
// from a JSON description to test how they are shown.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/api_json_body.h"
#include "api/api_v1_method_helpers.h"
#include "api/vavo_api.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "manager/vavo_manager.h"
#include "notifications/event_notifications_controller.h"
#include "notifications/marketing_notification.h"

namespace zuza {

namespace {

// {"error": 0} when it worked, else {"error": 1}.
int32_t ReplyOutcome(bool done, std::string& reply) {
  BencodedDict answer;
  answer.SetInt64("error", done ? 0 : 1);
  return ReplyJson(answer, reply);
}

}  // namespace

int32_t VavoApi::GetNotifications(const BencodedDict& /*params*/, std::string& reply) {
  const VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  BencodedDict answer;
  manager->GetEventNotifications().Serialize(answer);
  return ReplyJson(answer, reply);
}

int32_t VavoApi::DeleteNotification(const BencodedDict& params, std::string& reply) {
  if (!params.Find("id")) return kApiV1MissingParameter;
  VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  BencodedDict answer;
  answer.SetInt64("error", manager->GetEventNotifications().DeleteNotification(ParamBytes(params, "id")));
  return ReplyJson(answer, reply);
}

int32_t VavoApi::DebugCreateMarketingNotifications(const BencodedDict& params, std::string& reply) {
  if (!params.Find("json")) return kApiV1MissingParameter;
  VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  const std::optional<BencEntity> value = ParseApiJsonValue(ParamBytes(params, "json"));
  if (!value) return kApiV1InvalidParameter;
  // A description is an object; any other value describes nothing.
  const BencodedDict* record = value->AsDict();
  const std::shared_ptr<EventNotification> made = record ? CreateMarketingNotification(*record) : nullptr;
  return ReplyOutcome(made && manager->GetEventNotifications().AddNotification(made), reply);
}

}  // namespace zuza
