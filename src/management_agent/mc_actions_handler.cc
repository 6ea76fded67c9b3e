#include "management_agent/mc_actions_handler.h"

#include <utility>

#include "base/log.h"
#include "diskio/disk_io.h"
#include "management_agent/agent_log.h"
#include "management_agent/base_mc_action_job.h"
#include "management_agent/managed_client.h"
#include "management_agent/mc_realtime_sessions.h"

namespace zuza {

MCActionsHandler::MCActionsHandler(const std::shared_ptr<ManagedClient>& client,
                                   std::weak_ptr<DiskIO> disk_io, int64_t drive_id)
    : client_(client), disk_io_(std::move(disk_io)), drive_id_(drive_id) {
  InitActionsMap();
}

void MCActionsHandler::InitActionsMap() {
  auto bind = [this](bool (MCActionsHandler::*action)(const std::string&, const BencodedDict&)) {
    return [this, action](const std::string& token, const BencodedDict& message) {
      return (this->*action)(token, message);
    };
  };
  actions_.emplace("upload_logs", bind(&MCActionsHandler::ActionUploadLogs));
  actions_.emplace("upload_events_log", bind(&MCActionsHandler::ActionUploadEventsLogs));
  actions_.emplace("cancel_upload_events_log", bind(&MCActionsHandler::ActionCancelUploadEventsLogs));
  actions_.emplace("get_detailed_info", bind(&MCActionsHandler::ActionGetDetailedInfo));
  actions_.emplace("set_device_name", bind(&MCActionsHandler::ActionSetDeviceName));
  actions_.emplace("restart", bind(&MCActionsHandler::ActionRestart));
  actions_.emplace("get_folders_list", bind(&MCActionsHandler::ActionGetFoldersList));
  actions_.emplace("createDirectory", bind(&MCActionsHandler::ActionCreateDirectory));
  actions_.emplace("testNetworkSpeed", bind(&MCActionsHandler::ActionTestNetSpeed));
  // Realtime data sessions: the data messages are the only answer. Actions
  // are dispatched by the client itself, so it exists while they run.
  auto session = [this](bool (*start)(ManagedClient&, const BencodedDict&)) {
    return [this, start](const std::string& /*token*/, const BencodedDict& message) {
      const std::shared_ptr<ManagedClient> client = client_.lock();
      return !client || start(*client, message);
    };
  };
  actions_.emplace("sendRealtimeStats", session(&StartRealtimeSession<MCRealtimeStatsSession>));
  actions_.emplace("sendActiveConnections", session(&StartRealtimeSession<MCRealtimeActiveConnectionsSession>));
  actions_.emplace("sendConnectivity", session(&StartRealtimeSession<MCRealtimeConnectivitySession>));
  actions_.emplace("sendFolderScanStats", session(&StartRealtimeSession<MCRealtimeFolderScanStatsSession>));
  actions_.emplace("sendTransfersActivity", session(&StartRealtimeSession<MCRealtimeTransfersActivitySession>));
}

void MCActionsHandler::ProcessAction(const BencodedDict& message) {
  const std::shared_ptr<ManagedClient> client = client_.lock();
  if (!LOG_ASSERT(client)) return;
  const char* type = message.GetStringPtr("m");
  if (!type || std::string_view(type) != "action" || !message.Find("action") || !message.Find("token"))
    return;
  const std::string name = message.GetString("action");
  const std::string token = message.GetString("token");
  const auto found = actions_.find(name);
  if (found == actions_.end()) {
    LogMasked(kLogAgentMessages, "MCActionsHandler[%p]: Got unexpected action request: %S",
              static_cast<const void*>(this), name.c_str());
    return;
  }
  if (!found->second(token, message)) {
    LogMasked(kLogAgentMessages, "MCActionsHandler[%p]: Action %S has failed", static_cast<const void*>(this),
              name.c_str());
  }
}

BencodedDict MCActionsHandler::CancelAction(const BencodedDict& message) {
  const std::string token = message.GetString("token");
  bool found = false;
  {
    const std::lock_guard<std::mutex> lock(jobs_mutex_);
    if (const auto job = running_jobs_.find(token); job != running_jobs_.end()) {
      job->second->Cancel();
      found = true;
    }
  }
  BencodedDict reply;
  reply.SetTextCStr("m", "action_cancel");
  reply.SetText("token", token);
  if (!found) reply.SetTextCStr("error", "Not Found");
  return reply;
}

void MCActionsHandler::SendActionReply(const std::string& token, const std::string& info,
                                       const std::string& error) {
  const std::shared_ptr<ManagedClient> client = client_.lock();
  if (!client) return;
  BencodedDict reply;
  reply.SetTextCStr("m", "action");
  reply.SetText("token", token);
  if (!error.empty()) {
    reply.SetText("error", error);
  } else if (!info.empty()) {
    reply.SetText("info", info);
  }
  client->SendMessage(reply, false);
}

void MCActionsHandler::RegisterJob(const std::string& token, BaseMCActionJob* job) {
  const std::lock_guard<std::mutex> lock(jobs_mutex_);
  running_jobs_.insert_or_assign(token, job);
}

void MCActionsHandler::UnregisterJob(const std::string& token, const BaseMCActionJob* job) {
  const std::lock_guard<std::mutex> lock(jobs_mutex_);
  if (const auto found = running_jobs_.find(token); found != running_jobs_.end() && found->second == job) {
    running_jobs_.erase(found);
  }
}

bool MCActionsHandler::IsJobRunning(const std::string& token) const {
  const std::lock_guard<std::mutex> lock(jobs_mutex_);
  return running_jobs_.count(token) != 0;
}

bool MCActionsHandler::SubmitJob(const std::string& token, const JobMaker& make) {
  const std::shared_ptr<DiskIO> disk_io = disk_io_.lock();
  if (!disk_io || disk_io->GetCoreQueueId() == Worker::Job::kUnsetCompletionQueue) {
    SendActionReply(token, "", "Can't acquire thread pool");
    return true;
  }
  Worker::JobPtr job(make(shared_from_this(), disk_io->GetCoreQueueId()).release());
  disk_io->AddJob(job, drive_id_, true);
  return true;
}

}  // namespace zuza
