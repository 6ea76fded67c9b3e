#pragma once
// ScriptLauncher: runs ExecuteScriptJobs on disk-I/O pools of their own, one
// worker each, at most max_running_scripts at once (0: no limit). Further
// jobs wait first in, first out; a finishing job hands its pool to the oldest
// waiting one, and a pool with nobody waiting is removed. So the number of
// pools never exceeds the limit.
//
// Threads: every operation on the core message thread (under the core lock),
// which is also where the jobs complete; the fields need no lock of their
// own. Disk I/O must outlive every launch: without it a job is dropped unrun.

#include <cstdint>
#include <deque>
#include <memory>

#include "jobs/worker.h"

namespace zuza {

class ExecuteScriptJob;
class RunContext;

using ExecuteScriptJobPtr = std::unique_ptr<ExecuteScriptJob, Worker::JobDeleter>;

class ScriptLauncher {
 public:
  explicit ScriptLauncher(std::shared_ptr<RunContext> context);
  // Waiting jobs go unrun.
  ~ScriptLauncher();
  ScriptLauncher(const ScriptLauncher&) = delete;
  ScriptLauncher& operator=(const ScriptLauncher&) = delete;

  void LaunchScript(ExecuteScriptJobPtr job);
  // From the job's completion.
  void OnScriptExecuted(ExecuteScriptJob& job);

  int32_t running() const { return running_; }
  size_t pending() const { return pending_.size(); }

 private:
  // Hands the job to disk I/O on its pool.
  void Start(ExecuteScriptJobPtr job);

  std::shared_ptr<RunContext> context_;
  int32_t running_ = 0;
  std::deque<ExecuteScriptJobPtr> pending_;
};

}  // namespace zuza
