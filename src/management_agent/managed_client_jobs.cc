// The transfer jobs of the console's policy: a "transfer" entry is a job
// that sends its path (a read/write key) or receives into it (read-only), a
// "script" entry a job that only runs its scripts. A job stays where it was
// made: later entries change its meta text, start id and preferences only.
//
// Threads: the core message thread under the core lock, like the policy.

#include <memory>
#include <string>
#include <vector>

#include "base/cloud_path.h"
#include "codec/benc_dict.h"
#include "command_processor/job_impl.h"
#include "command_processor/request_dispatcher.h"
#include "core/core_listeners.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "files_controller/vavo_files_controller.h"
#include "history_reporter/history_event.h"
#include "history_reporter/history_event_types.h"
#include "history_reporter/history_reporter.h"
#include "identity/folder_key.h"
#include "management_agent/agent_log.h"
#include "management_agent/managed_client.h"
#include "manager/vavo_manager.h"
#include "platform/monotonic_clock.h"
#include "transfer/folder_state.h"
#include "transfer/vostrel_cpu_job.h"
#include "transfer_jobs/transfer_job.h"
#include "transfer_jobs/transfer_job_state.h"

namespace zuza {

namespace {

constexpr int32_t kCreateTransferFailedEventType = ToInt(HistoryEventType::kCreateTransferFailed);

// The kind a new job of the entry is, and whether it is made with the
// entry's path (a sending job gets its path once made).
struct JobChoice {
  TransferJobType kind;
  bool created_with_path;
};

JobChoice ChooseJobKind(const BencodedDict& entry, const FolderKey& key) {
  if (entry.GetString("type") == "script") return {TransferJobType::kScriptOnly, true};
  if (key.CanWrite()) return {TransferJobType::kMaster, false};
  return {TransferJobType::kSlave, true};
}

}  // namespace

int ManagedClient::ApplyTransferEntry(const std::shared_ptr<FolderKey>& key, const BencodedDict& entry,
                                      const BencodedDict* scripts) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::string id = entry.GetString("id");
  BaseTransfer* existing = nullptr;
  if (!FindEntryTransfer(id, BaseTransfer::TransferType::kTransferJob, &existing)) return kEntryFailed;
  if (DropIfRestarted(existing, entry)) existing = nullptr;
  const EntryPath target = BuildEntryPath(entry, existing);
  if (RefuseEntryPath(*key, id, target)) return kEntryFailed;
  Log(kLogAgentInfo, "job info - id: %s, access: %S, path: \"%s\"", id.c_str(), key->CanWrite() ? "rw" : "ro",
      target.path.c_str());

  auto* job = dynamic_cast<TransferJob*>(existing);
  if (existing && !job) return kEntryFailed;
  if (job) {
    // A job keeps its location whatever later entries say.
    job->SetMetadata(entry.GetString("eventMeta"));
  } else {
    VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
    job = CreateTransferJob(key, entry, scripts, &code);
    if (!job) {
      const std::string text = GetVavoErrorText(code);
      Log(kLogAgentWarning, "can't add job \"%s\": %s", id.c_str(), text.c_str());
      SendShareError(key.get(), id, code, "");
      return kEntryFailed;
    }
  }
  job->SetStartId(entry.GetInt64("startId", 0));
  if (job->GetKind() != TransferJobType::kScriptOnly)
    ApplyTransferPreferences(*job, entry.GetDictConst("preferences"));
  return kEntryApplied;
}

int ManagedClient::ApplyWorkflowJobEntry(const std::shared_ptr<FolderKey>& key, const BencodedDict& entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::string id = entry.GetString("id");
  BaseTransfer* existing = nullptr;
  if (!FindEntryTransfer(id, BaseTransfer::TransferType::kAgentJob, &existing)) return kEntryFailed;
  if (DropIfRestarted(existing, entry)) existing = nullptr;
  VavoManager* manager = GetVavoManager();
  std::shared_ptr<VostrelCpu::Job> made;
  BaseTransfer* job = existing;
  if (!job) {
    if (!manager || !run_context_) return 0;
    made = std::make_shared<VostrelCpu::Job>(
        *run_context_, std::make_shared<VostrelCpu::JobImpl>(entry.GetString("workflowRunId")));
    made->SetFolderKey(key);
    job = made.get();
  }
  job->SetMetadata(entry.GetString("eventMeta"));
  ApplyTransferPreferences(*job, entry.GetDictConst("preferences"));
  job->SetStartId(entry.GetInt64("startId", 0));
  if (made && manager->RegisterTransfer(made)) {
    // Under its workflow run's id, which the policy's workflow transfers
    // name, as the jobs found at start are.
    RegisterTransferId(*made, made->GetJobId());
    VostrelCpu::GetDispatcher()->RegisterJob(made.get());
  }
  return 0;
}

TransferJob* ManagedClient::CreateTransferJob(const std::shared_ptr<FolderKey>& key, const BencodedDict& entry,
                                              const BencodedDict* scripts, VAVO_ERROR* code) {
  ZUZA_DCHECK_CORE_LOCKED();
  Log(kLogAgentInfo, "Add new transfer");
  const std::string id = entry.GetString("id");
  *code = VAVO_ERROR::SE_NO_ERROR;
  VavoManager* manager = GetVavoManager();
  if (!manager || !run_context_) return nullptr;

  const EntryPath target = BuildEntryPath(entry, nullptr);
  if (!target.error.empty()) {
    Log(kLogAgentInfo, "%s", target.error.c_str());
    *code = VAVO_ERROR::SE_FS_NO_FOLDER;
    SendShareError(key.get(), id, *code, target.error);
    return nullptr;
  }
  if (IsCloudPath(target.path) && !ParseCloudPath(target.path).IsValid()) {
    *code = VAVO_ERROR::SE_FS_MALFORMED_CLOUD_PATH;
    const std::string text = GetVavoErrorText(*code);
    Log(kLogAgentInfo, "%s", text.c_str());
    SendShareError(key.get(), id, *code, text);
    return nullptr;
  }

  const BencodedDict* preferences = entry.GetDictConst("preferences");
  const JobChoice choice = ChooseJobKind(entry, *key);
  std::vector<CoreListenerEntry> listeners;
  GetCoreListenerList().NotifyEach([&listeners](const CoreListenerEntry& listener) { listeners.push_back(listener); });
  std::shared_ptr<TransferJob> job =
      TransferJob::Create(*run_context_, choice.kind, key, manager->GetDiskIO(),
                          choice.created_with_path ? target.path : std::string(), preferences, listeners);
  std::string failure;
  if (!job) {
    failure = "Failed to create transfer";
  } else {
    job->SetUiName(entry.GetString("name"));
    job->SetMetadata(entry.GetString("eventMeta"));
    *code = job->GetFolderState()->GetLastErrorCode();
    if (*code != VAVO_ERROR::SE_NO_ERROR || !manager->RegisterTransferJob(job))
      failure = "Failed to create transfer: " + GetVavoErrorText(*code);
  }
  if (!failure.empty()) {
    if (const std::shared_ptr<HistoryReporter> reporter = run_context_->history_reporter()) {
      reporter->Report(std::make_shared<HistoryEvent>(kCreateTransferFailedEventType, GetWallClockSeconds(),
                                                      HistoryEvent::kError, static_cast<int32_t>(*code), failure,
                                                      entry.GetString("name"), BencodedDict(),
                                                      entry.GetString("eventMeta")),
                       0);
    }
    return nullptr;
  }

  for (const auto& [name, value] : context_.tag_variables) job->AddEnvVar(name, value);
  const bool runs_scripts_alone =
      choice.kind == TransferJobType::kSlave || choice.kind == TransferJobType::kScriptOnly;
  if (runs_scripts_alone && preferences && preferences->Find("script_execution_window_start") &&
      preferences->Find("script_execution_window_duration")) {
    job->SetScriptExecutionWindow(preferences->GetInt64("script_execution_window_start"),
                                  preferences->GetInt64("script_execution_window_duration"));
  }
  if (const std::shared_ptr<VavoFilesController> controller = job->GetFilesController();
      controller && preferences) {
    controller->UpdateIgnoreListMC(preferences->GetString("ignore_list"));
  }

  const BencodedDict* commands = &entry;
  if (const std::string script_id = entry.GetString("scripts"); !script_id.empty() && scripts) {
    if (const BencodedDict* script = scripts->GetDictConst(script_id.c_str()))
      commands = script;
    else
      Log(kLogAgentError, "Cound not find script with id %S in the policy", script_id.c_str());
  }
  const bool sends = choice.kind == TransferJobType::kMaster || choice.kind == TransferJobType::kScriptOnly;
  if (const BencodedDict* command = commands->GetDictConst("pre_command"); command && sends)
    job->SetMasterCommand(*command);
  if (const BencodedDict* command = commands->GetDictConst("post_command")) job->SetCommand(*command);
  if (const BencodedDict* command = commands->GetDictConst("complete_command")) job->SetCompleteCommand(*command);
  if (sends) {
    job->AddPath(target.path, "");
    job->BeginJob();
  }
  RegisterTransferId(*job, id);
  return job.get();
}

}  // namespace zuza
