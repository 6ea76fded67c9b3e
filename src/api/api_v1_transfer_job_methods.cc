// API version 1's transfer-job methods: listing, creating and removing jobs,
// giving a source its paths and a job its scripts, committing, completing
// and timing jobs out; and stopping the download of one file of a folder.
// They run on the core message thread under the core lock and act on the
// manager's transfer jobs; the operation's own outcome comes back inside a
// successful answer where the method says so.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/api_folder_record.h"
#include "api/api_json_body.h"
#include "api/api_v1_method_helpers.h"
#include "api/vavo_api.h"
#include "base/log.h"
#include "base/path_text.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_desktop_logic.h"
#include "manager/vavo_manager.h"
#include "platform/util_posix.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer_jobs/master_transfer_job.h"
#include "transfer_jobs/slave_transfer_job.h"
#include "transfer_jobs/transfer_job.h"
#include "transfer_jobs/transfer_job_state.h"

namespace zuza {

namespace {

// How each system runs a command text; the daemon runs the "linux" entry,
// the others travel with the job's commit to receivers elsewhere.
struct ScriptSystem {
  const char* name;
  const char* shell;
  const char* ext;
};
constexpr ScriptSystem kScriptSystems[] = {
    {"win", "cmd.exe /q /c", "cmd"},
    {"osx", "/bin/sh", "sh"},
    {"linux", "/bin/sh", "sh"},
};

BencodedDict ScriptDictionary(const std::string& text) {
  BencodedDict command;
  for (const ScriptSystem& system : kScriptSystems) {
    BencodedDict* entry = command.AddDict(system.name);
    entry->SetTextCStr("shell", system.shell);
    entry->SetTextCStr("ext", system.ext);
    entry->SetText("script", text);
  }
  return command;
}

// A parameter's text; none when it is not text or holds a NUL, which would
// cut a path or a number short where it is used.
std::optional<std::string> WholeText(const BencodedDict& params, const char* key) {
  size_t length = 0;
  const char* text = params.GetStringPtr(key, &length);
  if (!text) return std::nullopt;
  std::string value(text, length);
  if (value.find('\0') != std::string::npos) return std::nullopt;
  return value;
}

TransferJob* FindJobFromParams(const BencodedDict& params) {
  return dynamic_cast<TransferJob*>(FindTransferJobFromParams(params));
}

void WriteTransferJob(TransferJob& job, BencodedDict& out) {
  WriteApiFolderBasics(job, out);
  // Kept only when the key wrote no access kind of its own.
  out.SetTextCStr("type", job.IsSource() ? "master" : "slave");
  out.SetText("state", std::string(TransferJobStateName(job.GetState())));
  out.SetInt64("expiration", job.GetExpiration());
  const std::string log_path = job.GetScriptLogPath();
  out.SetTextCStr("script_log_file", PathFileName(log_path.c_str()));
  const std::string status_path = job.GetStatusFilePath();
  out.SetTextCStr("script_status_file", PathFileName(status_path.c_str()));
  FolderState& state = *job.GetFolderState();
  state.ListWarnings(*out.AddList("warnings"), /*include_ignored=*/false, /*with_data=*/false);
  state.ListErrors(*out.AddList("errors"));
  out.SetInt64("finish_time", job.GetFinishTime());
  if (const auto* master = dynamic_cast<const MasterTransferJob*>(&job)) {
    BencodedList* paths = out.AddList("paths");
    for (const MasterTransferJob::SourcePath& source : master->GetSourcePaths()) {
      BencodedDict* path = paths->AddDict();
      path->SetText("disk_path", source.path);
      path->SetText("tree_path", source.tree_path);
    }
  } else if (dynamic_cast<const SlaveTransferJob*>(&job)) {
    out.SetText("dir", job.GetPath());
  }
}

}  // namespace

int32_t VavoApi::GetTransfers(const BencodedDict& /*params*/, std::string& reply) {
  BencodedList list;
  if (const VavoManager* manager = GetVavoManager()) {
    for (BaseTransfer* transfer : manager->GetTransferJobs()) {
      if (auto* job = dynamic_cast<TransferJob*>(transfer)) WriteTransferJob(*job, *list.AddDict());
    }
  }
  reply = BencEntity(std::move(list)).ToJson();
  return kApiV1Ok;
}

int32_t VavoApi::AddTransfer(const BencodedDict& params, std::string& reply) {
  VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  std::optional<int32_t> type;
  if (const char* text = params.GetStringPtr("type")) {
    const int64_t number = StrToInt64Base10(text);
    // Negative numbers are out of range too.
    if (static_cast<uint64_t>(number) > static_cast<uint64_t>(TransferJobType::kSlaveShareFiles)) {
      LogMaskedStrict(kLogHttpApi, "APIv1: got invalid transfer type %d", static_cast<int32_t>(number));
      return kApiV1InvalidParameter;
    }
    type = static_cast<int32_t>(number);
  }

  BencodedDict answer;
  std::shared_ptr<FolderKey> key;
  if (params.Find("secret")) {
    key = UnmanagedFolderKey::Create(params.GetString("secret"));
    // No job is made, and no kind guessed, without a key.
    if (!key) {
      answer.SetInt64("error", static_cast<int64_t>(VAVO_ERROR::SE_SM_INVALID_SECRET));
      answer.SetText("message", GetVavoErrorText(VAVO_ERROR::SE_SM_INVALID_SECRET));
      return ReplyJson(answer, reply);
    }
  } else {
    const std::optional<std::string> secret = VavoSecret::GenerateReadWrite();
    if (secret) key = UnmanagedFolderKey::Create(*secret);
    if (!key) return kApiV1Refused;
  }
  if (!type) {
    if (!key->IsReadWrite()) {
      type = static_cast<int32_t>(TransferJobType::kSlave);
    } else {
      type = static_cast<int32_t>(params.Find("dir") ? TransferJobType::kContinuousMaster
                                                     : TransferJobType::kMaster);
    }
  }

  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  const BaseTransfer* job = manager->CreateTransferJob(*type, std::move(key), params.GetString("dir"), &code);
  if (!job) {
    // A refusal without a code of its own is still a refusal.
    if (code == VAVO_ERROR::SE_NO_ERROR) code = VAVO_ERROR::SE_SM_NOT_INITIALIZED;
    answer.SetInt64("error", static_cast<int64_t>(code));
    answer.SetText("message", GetVavoErrorText(code));
  } else {
    answer.SetInt64("error", 0);
    answer.SetInt64("id", static_cast<int64_t>(job->GetId()));
  }
  return ReplyJson(answer, reply);
}

int32_t VavoApi::RemoveTransfer(const BencodedDict& params, std::string& reply) {
  if (!params.Find("id")) return kApiV1MissingParameter;
  BaseTransfer* job = FindTransferJobFromParams(params);
  if (!job) return kApiV1InvalidParameter;
  if (job->IsHidden()) return kApiV1Refused;
  return ReplyDone(GetVavoManager()->EraseFolder(job, /*from_all_devices=*/false, /*delete_files=*/false),
                   reply);
}

int32_t VavoApi::AddTransferPath(const BencodedDict& params, std::string& reply) {
  if (!params.Find("id") || !params.Find("path") || !params.Find("tree_path")) return kApiV1MissingParameter;
  TransferJob* job = FindJobFromParams(params);
  if (!job || !job->IsSource()) return kApiV1InvalidParameter;
  const std::optional<std::string> path = WholeText(params, "path");
  const std::optional<std::string> tree_path = WholeText(params, "tree_path");
  // An empty tree path puts the item at the top of the job's tree.
  if (!path || LeavesItsDirectory(*path) || !tree_path ||
      (!tree_path->empty() && !IsPlainTreePath(*tree_path)))
    return kApiV1InvalidParameter;
  return ReplyDone(job->AddPath(*path, *tree_path), reply);
}

int32_t VavoApi::SetTransferCommand(const BencodedDict& params, std::string& reply) {
  if (!params.Find("id") || !params.Find("command")) return kApiV1MissingParameter;
  TransferJob* job = FindJobFromParams(params);
  if (!job) return kApiV1InvalidParameter;
  const std::string command = params.GetString("command");
  const std::string master_command = params.GetString("master_command");
  const std::string complete_command = params.GetString("complete_command");
  const bool commit = params.Find("commit") != nullptr;
  // A receiver has no pre-indexing script and nothing to commit: the
  // request is refused whole.
  if (dynamic_cast<SlaveTransferJob*>(job) && (!master_command.empty() || commit))
    return kApiV1InvalidParameter;
  if (!command.empty()) job->SetCommand(ScriptDictionary(command));
  if (!master_command.empty()) job->SetMasterCommand(ScriptDictionary(master_command));
  if (!complete_command.empty()) job->SetCompleteCommand(ScriptDictionary(complete_command));
  if (commit) job->BeginJob();
  return ReplyErrorMember(VAVO_ERROR::SE_NO_ERROR, reply);
}

int32_t VavoApi::SetTransferCompleted(const BencodedDict& params, std::string& reply) {
  if (!params.Find("id")) return kApiV1MissingParameter;
  TransferJob* job = FindJobFromParams(params);
  if (!job) return kApiV1InvalidParameter;
  // Only a seeding job completes; in any other state the job logs why not.
  const bool seeding = job->GetState() == TransferJobState::kSeeding;
  job->Complete();
  return ReplyDone(seeding, reply);
}

int32_t VavoApi::SetTransferTtl(const BencodedDict& params, std::string& reply) {
  if (!params.Find("id") || !params.Find("ttl")) return kApiV1MissingParameter;
  TransferJob* job = FindJobFromParams(params);
  if (!job) return kApiV1InvalidParameter;
  const std::optional<std::string> text = WholeText(params, "ttl");
  uint64_t ttl = 0;
  if (!text || StrToUInt64(text->c_str(), &ttl) != 0) return kApiV1InvalidParameter;
  // A ttl past the largest signed one lives as long as that one, rather
  // than turning into a time already gone.
  const uint64_t longest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  job->SetExpiration(static_cast<int64_t>(std::min(ttl, longest)));
  BencodedDict answer;
  answer.SetInt64("expiration", job->GetExpiration());
  return ReplyJson(answer, reply);
}

int32_t VavoApi::CancelDownloading(const BencodedDict& params, std::string& reply) {
  if (!params.Find("id") || !params.Find("path")) return kApiV1InvalidParameter;
  BaseTransfer* folder = FindFolderFromParams(params);
  if (!folder) return kApiV1InvalidParameter;
  const std::optional<std::string> path = WholeText(params, "path");
  if (!path || LeavesItsDirectory(*path)) return kApiV1InvalidParameter;
  // An absolute path is taken as it is, so it must lie in the folder.
  const std::string& root = folder->GetPath();
  const std::string file = JoinPath(root, *path);
  if (file != root && !IsPathUnder(root, file)) return kApiV1InvalidParameter;
  return ReplyErrorMember(GetVavoManager()->GetDesktopLogic().StopDownloadingFile(file), reply);
}

}  // namespace zuza
