#pragma once
// MCActionsHandler: the agent's desk for the console's "action" requests.
// It keeps the table of named actions, calls the named one with the
// request's token and message, runs the slow ones as jobs
// (BaseMCActionJob, management_agent/base_mc_action_job.h) on the agent's
// own one-worker disk pool, keeps the running jobs by token so that an
// "action_cancel" reaches them, and sends the replies through the client.
//
// Replies: {"m":"action","token":T} plus "error" when the error text is not
// empty, else "info" when the info text is not empty; the client's sender
// adds "ts" and writes JSON.
//
// Threads: the core message thread (ProcessAction, CancelAction, the
// actions, SendActionReply, the jobs' completions). The running-jobs
// registry is also left by a job deleted elsewhere (a pool that stops):
// it is guarded by its own mutex, which is held while a job is cancelled.
//
// Ownership: made with std::make_shared and owned by the ManagedClient;
// the handler holds the client and the disk I/O service weakly, the jobs
// hold the handler weakly.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "codec/benc_dict.h"

namespace zuza {

class DiskIO;
class ManagedClient;

class MCActionsHandler : public std::enable_shared_from_this<MCActionsHandler> {
 public:
  class BaseMCActionJob;  // management_agent/base_mc_action_job.h

  // (token, request) -> false when the action failed (the dispatcher logs
  // it); each action sends its own replies.
  using Action = std::function<bool(const std::string& token, const BencodedDict& message)>;

  MCActionsHandler(const std::shared_ptr<ManagedClient>& client, std::weak_ptr<DiskIO> disk_io,
                   int64_t drive_id);
  MCActionsHandler(const MCActionsHandler&) = delete;
  MCActionsHandler& operator=(const MCActionsHandler&) = delete;

  void InitActionsMap();
  // One "action" message; one without "action" or "token" is dropped.
  void ProcessAction(const BencodedDict& message);
  // One "action_cancel" message; the reply to send.
  BencodedDict CancelAction(const BencodedDict& message);
  void SendActionReply(const std::string& token, const std::string& info, const std::string& error);

  // The job registry (the jobs' constructors and destructors).
  void RegisterJob(const std::string& token, BaseMCActionJob* job);
  // Only the job's own entry goes.
  void UnregisterJob(const std::string& token, const BaseMCActionJob* job);
  bool IsJobRunning(const std::string& token) const;

  int64_t drive_id() const { return drive_id_; }
  std::shared_ptr<ManagedClient> client() const { return client_.lock(); }
  bool HasAction(std::string_view name) const { return actions_.find(name) != actions_.end(); }

 private:
  // Device and folder actions (mc_device_actions.cc, mc_folder_actions.cc).
  bool ActionUploadLogs(const std::string& token, const BencodedDict& message);
  bool ActionUploadEventsLogs(const std::string& token, const BencodedDict& message);
  bool ActionCancelUploadEventsLogs(const std::string& token, const BencodedDict& message);
  bool ActionSetDeviceName(const std::string& token, const BencodedDict& message);
  bool ActionRestart(const std::string& token, const BencodedDict& message);
  bool ActionGetFoldersList(const std::string& token, const BencodedDict& message);
  bool ActionCreateDirectory(const std::string& token, const BencodedDict& message);
  // The detailed device report (mc_detailed_info.cc).
  bool ActionGetDetailedInfo(const std::string& token, const BencodedDict& message);
  // The network speed test (mc_speed_test_action.cc).
  bool ActionTestNetSpeed(const std::string& token, const BencodedDict& message);

  // Makes an action's job for the handler, completing on the queue given.
  using JobMaker =
      std::function<std::unique_ptr<BaseMCActionJob>(std::shared_ptr<MCActionsHandler>, uint32_t core_queue)>;
  // The common part of the job-backed actions: the job goes to the agent's
  // pool, waking its worker; without the disk I/O service the reply is
  // "Can't acquire thread pool". True.
  bool SubmitJob(const std::string& token, const JobMaker& make);

  const std::weak_ptr<ManagedClient> client_;
  const std::weak_ptr<DiskIO> disk_io_;
  const int64_t drive_id_;
  std::map<std::string, Action, std::less<>> actions_;
  mutable std::mutex jobs_mutex_;
  std::map<std::string, BaseMCActionJob*> running_jobs_;  // guarded by jobs_mutex_; not owned
};

}  // namespace zuza
