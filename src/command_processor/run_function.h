#pragma once
// VostrelCpu::RunFunction: the "runfunction" command. It runs the console's
// script ("text", run by "shell", in "cwd" or the folders storage path) with
// its "args" as environment variables, followed by the path macros, and
// answers with what the script printed: the JSON value, or the text, when it
// exits 0 with nothing on standard error; otherwise an error from standard
// error or the exit code. A cancel stops the script and nothing is answered.
//
// The script job runs on a worker thread and may outlive the request, or be
// outlived by it: its signals reach the request through a shared
// SignalConnector, retargeted to its NullSignalHandler when the request goes.
//
// Threads: Execute, Cancel and the exit on the core message thread; output
// and the start on the script's worker thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/bytevector.h"
#include "base/signal.h"
#include "command_processor/abstract_request.h"
#include "scripts/i_script_control.h"

namespace zuza {

class ExecuteScriptJob;

namespace VostrelCpu {

// Where a script job's notifications arrive.
class ScriptSignalListener {
 public:
  virtual ~ScriptSignalListener();
  virtual void OnScriptExit(int32_t code) = 0;
  virtual void OnScriptControl(IScriptControl* control) = 0;
  // The first count bytes of the chunk; from_stderr: standard error.
  virtual void OnScriptOutput(const ByteVector& chunk, uint64_t count, bool from_stderr) = 0;
};

class NullSignalHandler final : public ScriptSignalListener {
 public:
  void OnScriptExit(int32_t /*code*/) override {}
  void OnScriptControl(IScriptControl* /*control*/) override {}
  void OnScriptOutput(const ByteVector& /*chunk*/, uint64_t /*count*/, bool /*from_stderr*/) override {}
};

// Shared by a request and its signal connections; every notification runs
// under its mutex, so none reaches a request that is being destroyed.
class SignalConnector {
 public:
  explicit SignalConnector(ScriptSignalListener* target) : target_(target) {}

  // Calls the function on the current target under the mutex.
  template <typename Function>
  void Deliver(Function&& function) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    function(*target_);
  }
  // Runs the function under the mutex.
  template <typename Function>
  void Locked(Function&& function) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    function();
  }
  // From then on notifications go nowhere.
  void Detach() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    target_ = &null_handler_;
  }

 private:
  // Recursive: a reply sent from a notification may drop the request, whose
  // destructor detaches on the same thread.
  std::recursive_mutex mutex_;
  ScriptSignalListener* target_;
  NullSignalHandler null_handler_;
};

class RunFunction final : public AbstractRequest, public ScriptSignalListener {
 public:
  RunFunction(const BencodedDict& command, ITaskCallback* callback);
  ~RunFunction() override;

  bool Execute(RequestList& active) override;
  void Cancel(bool remove_folder) override;

  void OnScriptExit(int32_t code) override;
  void OnScriptControl(IScriptControl* control) override;
  void OnScriptOutput(const ByteVector& chunk, uint64_t count, bool from_stderr) override;

 private:
  void ConnectScriptSignals(ExecuteScriptJob& job);
  void CompleteWithOutput(const ByteVector& output);

  // Written on the script's worker thread before its exit is delivered on
  // the core message thread, which the job's completion orders.
  ByteVector stderr_;
  ByteVector stdout_;
  std::atomic<IScriptControl*> control_{nullptr};
  std::atomic<bool> cancelled_{false};
  // A cancel that comes before the script has started keeps the request
  // (and so its signal connections) until the start lets it stop the
  // script, or the script ends. Guarded by the connector's mutex.
  std::shared_ptr<AbstractRequest> awaiting_start_;
  const std::shared_ptr<SignalConnector> connector_;
  std::vector<ScopedConnection> connections_;
};

}  // namespace VostrelCpu
}  // namespace zuza
