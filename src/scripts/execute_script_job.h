#pragma once
// ExecuteScriptJob: runs one user script on a worker thread. The script text
// goes to a fresh file in the temporary directory, a child made with fork and
// execve runs it (through "/bin/sh" unless the shell is empty), both output
// pipes are read as they fill and handed to listeners chunk by chunk and line
// by line, and the child's end becomes the result code; the file is deleted
// whatever happened. The completion, on the core message thread, emits
// Finished and hands the job back to its launcher.
//
// Threads: the setters and Connect calls before the launch; Started,
// OutputChunk and OutputLine fire on the worker thread, Finished on the
// completion thread; the control's Stop from any thread while the job exists.
// A Stop once the child has been reaped signals nobody.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/signal.h"
#include "jobs/worker_job.h"
#include "scripts/i_script_control.h"

namespace zuza {

class ScriptLauncher;

struct ScriptDescriptor {
  std::string script;
  std::string shell;
  std::string ext;
};

class ExecuteScriptJob : public Worker::Job {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Holds the stop action; Stop swaps it for a no-op and runs the old one,
  // so an armed action runs at most once.
  class ControlCbImpl {
   public:
    void Arm(std::function<void()> action);
    // Replaces the action by a no-op, waiting for one that is running.
    void Disarm();
    void Stop();

   private:
    // Held while an action runs, so Disarm returns only once no signal can
    // still be on its way to the child.
    std::mutex mutex_;
    std::function<void()> action_;
  };

  class ControlCb final : public IScriptControl {
   public:
    ControlCb() : impl_(std::make_shared<ControlCbImpl>()) {}
    void Stop() override { impl_->Stop(); }
    ControlCbImpl& impl() { return *impl_; }

   private:
    std::shared_ptr<ControlCbImpl> impl_;
  };

  ExecuteScriptJob() = default;
  ExecuteScriptJob(const ScriptDescriptor& descriptor, std::string working_dir, bool build_working_dir,
                   std::string name, Environment environment);
  ~ExecuteScriptJob() override;

  void SetScript(const ScriptDescriptor& descriptor);
  void SetWorkingDir(std::string dir) { working_dir_ = std::move(dir); }
  void SetBuildWorkingDir(bool build) { build_working_dir_ = build; }
  void SetName(std::string name) { name_ = std::move(name); }
  void SetEnvironment(Environment environment) { environment_ = std::move(environment); }

  bool Run() override;
  void Complete() override;
  std::string GetDescription() const override;
  const char* GetTypeName() const override { return name_.c_str(); }

  // Runs the script file and waits for its end; the result code.
  virtual int32_t ExecuteScript(const std::string& path);

  int32_t result() const { return result_; }
  const std::string& name() const { return name_; }
  IScriptControl& control() { return control_; }

  // Set by the launcher on the core message thread before the run.
  void SetLauncher(ScriptLauncher* launcher) { launcher_ = launcher; }
  int64_t pool_id() const { return pool_id_; }
  void SetPoolId(int64_t id) { pool_id_ = id; }

  Signal<int32_t> Finished;
  // A non-empty line without its end; true when from standard error.
  Signal<const std::string&, bool> OutputLine;
  // The first count bytes of the 4096-byte read buffer.
  Signal<const ByteVector&, uint64_t, bool> OutputChunk;
  Signal<IScriptControl*> Started;

  // The "name=value" entries the child gets: the process's environment with
  // the extra pairs put in over it, ordered by name.
  static std::vector<std::string> BuildEnvironment(const Environment& extra);

 private:
  // Writes the script file; false with result_ set. path receives the
  // file's path as soon as the file is made, also when writing it fails
  // afterwards, so that the caller removes what was made.
  bool CreateScriptFile(std::string& path);
  void HandleOutput(const ByteVector& buffer, uint64_t count, bool from_stderr);
  // Waits for the child and turns its end into a result code.
  int32_t WaitForChild(int pid);

  ControlCb control_;
  int32_t result_ = 0;
  std::string script_;
  std::string shell_;
  std::string ext_;
  std::string working_dir_;
  std::string name_;
  Environment environment_;
  ScriptLauncher* launcher_ = nullptr;
  int64_t pool_id_ = -1;
  ByteVector pending_stdout_;
  ByteVector pending_stderr_;
  bool build_working_dir_ = false;
  // Read by the stuck-job monitor from other threads.
  std::atomic<int64_t> start_time_{-1};
};

}  // namespace zuza
