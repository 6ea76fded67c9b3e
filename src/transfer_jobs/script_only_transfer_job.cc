#include "transfer_jobs/script_only_transfer_job.h"

#include <utility>

#include "base/log.h"
#include "codec/vavo_serializer.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "platform/util_posix.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/folder_state.h"

namespace zuza {

ScriptOnlyTransferJob::ScriptOnlyTransferJob(const RunContext& creator, std::shared_ptr<FolderKey> key,
                                             std::string path)
    : TransferJob(creator, std::move(key)) {
  SetPath(std::move(path));
}

bool ScriptOnlyTransferJob::Init(std::shared_ptr<FolderKey> key, std::shared_ptr<DiskIO> disk_io,
                                 std::span<const CoreListenerEntry> listeners) {
  ZUZA_DCHECK_CORE_LOCKED();
  SetKey(std::move(key));
  if (!InitNew(std::move(disk_io), listeners, true)) return false;
  std::string prefs = GetPath();
  const std::string prefs_name = GetSettings()->Get<std::string>(kTransferJobPrefsFolderName);
  if (!prefs.empty() && !prefs_name.empty()) {
    if (prefs.back() != '/') prefs.push_back('/');
    prefs += prefs_name;
    prefs.push_back('/');
    if (!CreateDirectoryRecursive(prefs.c_str()))
      LogMaskedStrict(kLogCore, "TRANSFER[%O]: unable to create \"%s\"", &GetLogKey(), prefs.c_str());
  }
  SetState(TransferJobState::kWaitingCommit);
  DisconnectAll();
  return true;
}

bool ScriptOnlyTransferJob::LoadConfig(const BencodedDict& saved, std::shared_ptr<DiskIO> disk_io,
                                       std::span<const CoreListenerEntry> listeners) {
  SetPath(saved.GetString("path"));
  if (!LoadCommonConfig(saved, std::move(disk_io), listeners)) return false;
  DisconnectAll();
  return true;
}

void ScriptOnlyTransferJob::SaveTrailingKeys(VavoSerializer& out) const {
  out.AppendString("path").AppendUtf8(GetPath());
}

std::string ScriptOnlyTransferJob::GetScriptName() const {
  switch (GetState()) {
    case TransferJobState::kExecutingPreScript:
    case TransferJobState::kExecutingPostScript:
    case TransferJobState::kExecutingCompleteScript:
      return "Script";
    default:
      return std::string();
  }
}

std::string ScriptOnlyTransferJob::GetStatusText() const {
  ZUZA_DCHECK_CORE_LOCKED();
  std::string base = BaseTransfer::GetStatusText();
  if (!base.empty()) return base;
  return GetState() == TransferJobState::kCompleted ? "successfully finished" : "executing script";
}

void ScriptOnlyTransferJob::BeginJob() {
  if (HasScriptExecutionWindow()) {
    SetState(TransferJobState::kWaitingScriptExecution);
    return;
  }
  RunScript();
}

void ScriptOnlyTransferJob::RunScheduledScript() { RunScript(); }

void ScriptOnlyTransferJob::RunScript() {
  SetState(TransferJobState::kSeeding);
  Complete();
}

void ScriptOnlyTransferJob::Start(bool /*force*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (GetState() < TransferJobState::kCompleted) GetFolderState()->ClearStopped();
}

void ScriptOnlyTransferJob::Stop(bool /*keep_state*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  GetFolderState()->SetStopped();
}

void ScriptOnlyTransferJob::Pause(uint32_t reasons, std::string_view /*text*/) {
  ZUZA_DCHECK_CORE_LOCKED();
  GetFolderState()->AddPauseReasons(reasons);
}

void ScriptOnlyTransferJob::Unpause(uint32_t reasons) { GetFolderState()->RemovePauseReasons(reasons); }

}  // namespace zuza
