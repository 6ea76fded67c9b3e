#include "scripts/script_launcher.h"

#include <utility>

#include "base/log.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "scripts/execute_script_job.h"

namespace zuza {

ScriptLauncher::ScriptLauncher(std::shared_ptr<RunContext> context) : context_(std::move(context)) {}

ScriptLauncher::~ScriptLauncher() = default;

void ScriptLauncher::LaunchScript(ExecuteScriptJobPtr job) {
  const std::shared_ptr<DiskIO> disk_io = context_->disk_io();
  if (!disk_io) return;
  job->SetCompletionQueue(disk_io->GetCoreQueueId());
  job->SetLauncher(this);
  const int32_t limit = context_->main_settings()->max_running_scripts.load();
  if (limit > 0 && running_ >= limit) {
    pending_.push_back(std::move(job));
    return;
  }
  ++running_;
  job->SetPoolId(disk_io->CreateAnonymousPool(1));
  Start(std::move(job));
}

void ScriptLauncher::Start(ExecuteScriptJobPtr job) {
  const std::shared_ptr<DiskIO> disk_io = context_->disk_io();
  if (!disk_io) return;
  const int64_t pool_id = job->pool_id();
  Worker::JobPtr run(job.release());
  disk_io->AddJob(run, pool_id, true);
}

void ScriptLauncher::OnScriptExecuted(ExecuteScriptJob& job) {
  const int64_t pool_id = job.pool_id();
  if (pending_.empty()) {
    --running_;
    // The job completes from this pool's completion processing: the pool
    // goes on a later pass.
    std::shared_ptr<DiskIO> disk_io = context_->disk_io();
    if (disk_io) {
      PostCallbackToMessageThread([disk_io, pool_id] { disk_io->RemoveDrivePool(pool_id); });
    }
    return;
  }
  ExecuteScriptJobPtr next = std::move(pending_.front());
  pending_.pop_front();
  next->SetPoolId(pool_id);
  Start(std::move(next));
}

}  // namespace zuza
