// The console's actions on the device as a whole: the log and events-log
// uploads of the feedback service, renaming the device and restarting the
// agent. They run on the core message thread inside the handler.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "config/vavo_config.h"
#include "core/core_lock.h"
#include "events_archive/transfer_events_archive_controller.h"
#include "feedback/agent_events_logs_feedback.h"
#include "feedback/feedback_controller.h"
#include "management_agent/managed_client.h"
#include "management_agent/mc_actions_handler.h"
#include "manager/vavo_manager.h"
#include "platform/linux_vavo_platform_api.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {

namespace {

FeedbackController* GetFeedback() {
  VavoManager* manager = GetVavoManager();
  return manager ? manager->GetFeedbackController() : nullptr;
}

// What an events-log upload reads: the events log a job of the client
// writes now, and the client's archive of finished hours.
AgentEventsSource MakeEventsSource(const std::shared_ptr<ManagedClient>& client) {
  AgentEventsSource source;
  source.find_events_log =
      [weak = std::weak_ptr<ManagedClient>(client)](const std::string& id) -> std::optional<std::string> {
    const std::shared_ptr<ManagedClient> owner = weak.lock();
    const auto* job = owner ? dynamic_cast<const TransferJob*>(owner->FindTransferById(id)) : nullptr;
    if (!job) return std::nullopt;
    std::string path = job->GetScriptLogPath();
    if (path.empty()) return std::nullopt;
    return path;
  };
  source.archive = client->events_archive();
  return source;
}

}  // namespace

bool MCActionsHandler::ActionUploadLogs(const std::string& token, const BencodedDict& message) {
  if (!message.Find("server")) return false;
  const std::shared_ptr<ManagedClient> client = client_.lock();
  FeedbackController* feedback = GetFeedback();
  if (!client || !feedback) return false;
  const std::string server = client->ExpandManagementHost(message.GetString("server"));
  const std::string ping = client->ExpandManagementHost(message.GetString("ping_url"));
  const int64_t from = message.GetInt("logs_interval_from");
  const int64_t to = message.GetInt("logs_interval_to");
  feedback->MakeAgentLogsFeedback(server, ping, token, message.GetBool("include_file_tree"), from, to,
                                  message.GetBool("include_dumps"));
  return true;
}

bool MCActionsHandler::ActionUploadEventsLogs(const std::string& token, const BencodedDict& message) {
  const BencodedList* list = message.GetListConst("folders");
  if (!message.Find("server") || !list) return false;
  const std::shared_ptr<ManagedClient> client = client_.lock();
  if (!client) return false;
  const std::string server = client->ExpandManagementHost(message.GetString("server"));
  std::vector<std::string> folders;
  folders.reserve(list->Size());
  for (size_t i = 0; i < list->Size(); ++i) folders.push_back(list->GetString(i));
  const bool estimate = message.GetBool("estimate");
  const BencodedDict* rules = message.GetDictConst("rules");

  CoreLock lock;
  const std::shared_ptr<TransferEventsArchiveController>& archive = client->events_archive();
  if (!archive || archive->IsReady()) {
    FeedbackController* feedback = GetFeedback();
    if (!feedback) return false;
    feedback->MakeAgentEventsLogsFeedback(server, token, folders, rules, estimate, MakeEventsSource(client));
    return true;
  }
  // Kept by the archive until its scan reports; the rules are the
  // request's, copied.
  std::shared_ptr<const BencodedDict> saved_rules =
      rules ? std::make_shared<const BencodedDict>(*rules) : nullptr;
  archive->WhenReady(token, [weak = client_, server, token, folders = std::move(folders),
                             rules = std::move(saved_rules), estimate] {
    CoreLock deferred_lock;
    const std::shared_ptr<ManagedClient> owner = weak.lock();
    FeedbackController* feedback = GetFeedback();
    if (!owner || !feedback) return;
    feedback->MakeAgentEventsLogsFeedback(server, token, folders, rules.get(), estimate,
                                          MakeEventsSource(owner));
  });
  return true;
}

bool MCActionsHandler::ActionCancelUploadEventsLogs(const std::string& token,
                                                    const BencodedDict& /*message*/) {
  const std::shared_ptr<ManagedClient> client = client_.lock();
  if (!client) return false;
  if (const std::shared_ptr<TransferEventsArchiveController>& archive = client->events_archive()) {
    archive->Forget(token);
  }
  if (FeedbackController* feedback = GetFeedback()) feedback->CancelEventsLogsUploads(token);
  return true;
}

bool MCActionsHandler::ActionSetDeviceName(const std::string& token, const BencodedDict& message) {
  VavoManager* manager = GetVavoManager();
  if (!manager) return false;
  if (const std::shared_ptr<VavoConfig>& config = manager->GetConfig();
      config && !config->device_name.empty()) {
    SendActionReply(token, "", "Device name is specified in agent config");
    return false;
  }
  std::string name = message.GetString("name");
  if (name.empty()) {
    SendActionReply(token, "", "Device name cannot be empty");
    return false;
  }
  manager->SetDeviceName(std::move(name));
  SendActionReply(token, "", "");
  return true;
}

bool MCActionsHandler::ActionRestart(const std::string& token, const BencodedDict& /*message*/) {
  const int result = VavoPlatformAPI::RequestRestart();
  if (result == 0) {
    SendActionReply(token, "Ok", "");
    return true;
  }
  if (result == -1) {
    SendActionReply(token, "", "Not supported");
  } else {
    SendActionReply(token, "",
                    FormatString("Failed to restart: %s (code: %d)", GetErrorString(result).c_str(), result));
  }
  return false;
}

}  // namespace zuza
