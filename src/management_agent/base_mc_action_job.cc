#include "management_agent/base_mc_action_job.h"

#include "base/strfmt.h"
#include "platform/linux_vavo_platform_api.h"

namespace zuza {

MCActionsHandler::BaseMCActionJob::BaseMCActionJob(const std::shared_ptr<MCActionsHandler>& handler,
                                                   std::string token, uint32_t core_queue)
    : handler_(handler), token_(std::move(token)) {
  SetCompletionQueue(core_queue);
  handler->RegisterJob(token_, this);
}

MCActionsHandler::BaseMCActionJob::~BaseMCActionJob() {
  if (const std::shared_ptr<MCActionsHandler> handler = handler_.lock()) handler->UnregisterJob(token_, this);
}

void MCActionsHandler::BaseMCActionJob::OnComplete() {
  const std::shared_ptr<MCActionsHandler> handler = handler_.lock();
  if (!handler) return;
  if (!cancelled()) handler->SendActionReply(token_, info_, error_);
  handler->UnregisterJob(token_, this);
}

void MCActionsHandler::BaseMCActionJob::Cancel() {
  cancelled_.store(true, std::memory_order_release);
}

void MCActionsHandler::BaseMCActionJob::SetError(std::string_view what, int code) {
  error_ = FormatString("Failed to %s: %s (code: %d)", std::string(what).c_str(),
                        GetErrorString(code).c_str(), code);
}

void MCActionsHandler::BaseMCActionJob::SetError(std::string_view what, std::string_view text) {
  error_ = FormatString("Failed to %s: %s", std::string(what).c_str(), std::string(text).c_str());
}

}  // namespace zuza
