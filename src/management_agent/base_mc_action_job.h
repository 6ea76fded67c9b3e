#pragma once
// MCActionsHandler::BaseMCActionJob: an action's work on the agent's disk
// worker. The constructor enters the job in the handler's running jobs
// under its token (the destructor takes it out again); Run fills the info or
// the error text on the worker; OnComplete, on the core message thread,
// sends them as the action's reply unless the console cancelled the job.
//
// Threads: made and completed on the core message thread, run on a disk
// worker. The cancelled flag crosses them and is atomic; info and error are
// handed over by the worker's and the completer's mutexes.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "jobs/worker_job.h"
#include "management_agent/mc_actions_handler.h"

namespace zuza {

class MCActionsHandler::BaseMCActionJob : public Worker::Job {
 public:
  // Completes on the core message thread's queue of the disk I/O service.
  BaseMCActionJob(const std::shared_ptr<MCActionsHandler>& handler, std::string token, uint32_t core_queue);
  ~BaseMCActionJob() override;

  // The work; true when the job is finished and its completion may run.
  bool Run() override = 0;
  void Complete() final { OnComplete(); }
  // The reply (unless cancelled) on the core message thread.
  virtual void OnComplete();
  // From the core message thread; the reply is suppressed.
  virtual void Cancel();

  const std::string& token() const { return token_; }
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 protected:
  // "Failed to <what>: <system text> (code: <code>)".
  void SetError(std::string_view what, int code);
  // "Failed to <what>: <text>".
  void SetError(std::string_view what, std::string_view text);

  const std::weak_ptr<MCActionsHandler> handler_;
  const std::string token_;
  std::string info_;
  std::string error_;

 private:
  std::atomic<bool> cancelled_{false};
};

}  // namespace zuza
