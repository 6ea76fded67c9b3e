// TransferJob: the commands, how a command becomes a script run, and what
// the end of a script does to the job.

#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/strfmt.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "core/vavo_core_listener.h"
#include "history_reporter/history_event.h"
#include "history_reporter/history_reporter.h"
#include "platform/monotonic_clock.h"
#include "scripts/execute_script_job.h"
#include "scripts/script_launcher.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {

namespace {

// The system whose entry of a command runs here.
constexpr char kThisSystem[] = "linux";

}  // namespace

void TransferJob::SetCommand(const BencodedDict& command) {
  command_ = command;
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: set command \"%S\"", &GetLogKey(), command.ToJson().c_str());
}

void TransferJob::SetMasterCommand(const BencodedDict& /*command*/) {
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: master command ignored by a %s job", &GetLogKey(),
                  std::string(GetJobTypeName()).c_str());
}

void TransferJob::SetCompleteCommand(const BencodedDict& command) {
  complete_command_ = command;
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: set complete command \"%S\"", &GetLogKey(), command.ToJson().c_str());
}

bool TransferJob::AddPath(const std::string& path, const std::string& /*tree_path*/) {
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: path \"%s\" ignored by a %s job", &GetLogKey(), path.c_str(),
                  std::string(GetJobTypeName()).c_str());
  return false;
}

void TransferJob::BeginJob() {
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: begin ignored by a %s job", &GetLogKey(),
                  std::string(GetJobTypeName()).c_str());
}

std::string TransferJob::GetScriptName() const {
  switch (state_) {
    case TransferJobState::kExecutingPreScript:
      return "Pre-indexing script";
    case TransferJobState::kExecutingPostScript:
      return "Post-download script";
    case TransferJobState::kExecutingCompleteScript:
      return "Complete script";
    default:
      return std::string();
  }
}

ScriptDescriptor TransferJob::GetCommandScript(const BencodedDict& command) const {
  const BencodedDict* entry = command.GetDictConst(kThisSystem);
  if (!entry) {
    LogMaskedStrict(kLogCore, "TRANSFER[%O]: no command for my os \"%S\", command is \"%S\"", &GetLogKey(),
                    kThisSystem, command.ToJson().c_str());
    return ScriptDescriptor{};
  }
  return ScriptDescriptor{entry->GetString("script"), entry->GetString("shell"), entry->GetString("ext")};
}

void TransferJob::RunCommand(const BencodedDict& command) {
  const ScriptDescriptor script = GetCommandScript(command);
  if (script.script.empty()) {
    OnCommandExecuted(0);
    return;
  }
  ExecuteCommand(script);
}

void TransferJob::ExecuteCommand(const ScriptDescriptor& script) {
  ZUZA_DCHECK_CORE_LOCKED();
  GetListeners().Notify(&VavoCoreListener::OnScriptStarted, static_cast<BaseTransfer*>(this));
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: will execute command:\n%s", &GetLogKey(), script.script.c_str());
  const std::string name = GetScriptName();
  ExecuteScriptJobPtr job(new ExecuteScriptJob(script, GetLocalPath(), GetSettings()->Get<bool>(kBuildScriptWorkingDir),
                                               name, env_vars_));
  job->SetActivity(Worker::Job::kRunningScript, GetActivityMonitor());
  // The finished signal is emitted on the core thread; the connection ends
  // with the job, so the job is there when it comes.
  script_connections_.push_back(job->Finished.Connect([this](int32_t exit_code) { OnScriptFinished(exit_code); }));
  // The output arrives on the script's reading thread: the slot carries what
  // it needs and touches nothing of the job.
  if (std::shared_ptr<HistoryReporter> reporter = GetRunContext()->history_reporter()) {
    script_connections_.push_back(job->OutputLine.Connect(
        [reporter = std::move(reporter), folder_id = GetId(), name, meta = GetMetadata()](const std::string& line,
                                                                                          bool is_error) {
          BencodedDict details;
          details.SetBool("isError", is_error);
          reporter->Report(std::make_shared<HistoryEvent>(HistoryEvent::kScriptOutput, GetWallClockSeconds(),
                                                          HistoryEvent::kTrace, HistoryEvent::kTransferActivity,
                                                          line, name, details, meta),
                           folder_id);
        }));
  }
  if (!script_launcher_) {
    LogMaskedStrict(kLogCore, "TRANSFER[%O]: no script launcher, \"%s\" not run", &GetLogKey(), name.c_str());
    OnScriptFinished(-1);
    return;
  }
  script_launcher_->LaunchScript(std::move(job));
}

void TransferJob::OnScriptFinished(int32_t exit_code) {
  GetListeners().Notify(&VavoCoreListener::OnScriptFinished, static_cast<BaseTransfer*>(this), exit_code);
  OnCommandExecuted(exit_code);
}

void TransferJob::OnCommandExecuted(int32_t exit_code) {
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  switch (state_) {
    case TransferJobState::kExecutingPreScript:
      code = VAVO_ERROR::SE_PRE_COMMAND_FAILED;
      break;
    case TransferJobState::kExecutingPostScript:
      code = VAVO_ERROR::SE_POST_COMMAND_FAILED;
      break;
    case TransferJobState::kExecutingCompleteScript:
      code = VAVO_ERROR::SE_COMPLETE_COMMAND_FAILED;
      break;
    case TransferJobState::kExpired:
      break;
    default:
      LogMaskedStrict(kLogCore, "TRANSFER[%O]: OnCommandExecuted: unexpected job state %d", &GetLogKey(),
                      static_cast<int32_t>(state_));
      break;
  }
  const std::string name = GetScriptName();
  LogMaskedStrict(kLogCore, "TRANSFER[%O]: executed %s, exit_code = %d", &GetLogKey(), name.c_str(), exit_code);
  if (state_ == TransferJobState::kExpired) return;
  if (exit_code != 0) {
    SetState(TransferJobState::kCriticalError);
    // A state without a script of its own has no error code to record: a
    // code of 0 would clear the folder's recorded errors instead.
    if (code != VAVO_ERROR::SE_NO_ERROR)
      ReportJobError(code, FormatString("%s failed with error code %d", name.c_str(), exit_code));
    MarkCompleted();
  } else if (state_ == TransferJobState::kExecutingCompleteScript) {
    MarkCompleted();
  }
}

}  // namespace zuza
