// The web UI's share-files job actions: a sending job is made empty, given
// paths, committed and handed out as a link; a receiving job is made from
// such a link and a destination. Also where received files go by default.

#include <cstdlib>
#include <memory>
#include <string>

#include "base/number_text.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "identity/folder_link.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "platform/vavo_error.h"
#include "settings/global_setting_helpers.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "statistics/stat.h"
#include "transfer/transfer_host.h"
#include "transfer_jobs/master_transfer_job.h"
#include "transfer_jobs/transfer_job.h"
#include "transfer_jobs/transfer_job_state.h"
#include "webui/core_action.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

// The link type of a share-files link.
constexpr int32_t kShareFilesLinkType = 6;

constexpr char kNoJob[] = "can't find job by id";
constexpr char kNotMaster[] = "job is not master";

// The job named by "id"; null when it is absent, unreadable, 0 or no job's.
TransferJob* FindJob(const VavoManager& manager, const BencodedDict& params) {
  uint64_t id = 0;
  const char* text = params.GetStringPtr("id");
  if (!text || StrToUInt64(text, &id) != 0 || id == 0) return nullptr;
  for (BaseTransfer* job : manager.GetTransferJobs()) {
    if (job->GetId() == id) return dynamic_cast<TransferJob*>(job);
  }
  return nullptr;
}

// The job an action names; null with "error" = missing when there is none.
TransferJob* FindJob(CoreAction& core, const BencodedDict& params, const char* missing) {
  VavoManager* manager = core.Manager();
  return manager ? core.Require(FindJob(*manager, params), missing) : nullptr;
}

bool IsMaster(const TransferJob& job) { return dynamic_cast<const MasterTransferJob*>(&job) != nullptr; }

void SetJobCreationResult(BencodedDict& result, const BaseTransfer* job, VAVO_ERROR code) {
  BencodedDict* value = result.AddDict("value");
  if (job) {
    value->SetText("id", std::to_string(job->GetId()));
    return;
  }
  value->SetInt("error", static_cast<int32_t>(code));
  value->SetText("message", GetVavoErrorText(code));
}

}  // namespace

unsigned VavoJSApi::ApiAddPathToJob(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const char* path = params.GetStringPtr("path");
  if (!path) return Fail(result, "path is not specified");
  CoreAction core(*this, result);
  TransferJob* job = FindJob(core, params, kNoJob);
  if (!job) return kFailed;
  if (!IsMaster(*job)) return Fail(result, kNotMaster);
  const bool taken = job->AddPath(path, TransferJob::TreePathFor(path));
  result.AddDict("value")->SetInt64("result", taken ? 1 : 0);
  return kOk;
}

unsigned VavoJSApi::ApiCommitMasterJob(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  std::string way = params.GetString("way");
  if (way.empty()) way = "app-menu";
  const bool bulk = params.GetBool("bulk", false);
  CoreAction core(*this, result);
  TransferJob* job = FindJob(core, params, kNoJob);
  if (!job) return kFailed;
  if (!IsMaster(*job)) return Fail(result, kNotMaster);
  job->BeginJob();
  result.AddDict("value")->SetText("link", job->GetLink(""));
  core.Manager()->GetUsageEvents().ReportShareFileSend(way, bulk);
  return kOk;
}

unsigned VavoJSApi::ApiAddMasterJob(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  const std::optional<std::string> secret = VavoSecret::GenerateReadWrite();
  std::shared_ptr<FolderKey> key = secret ? UnmanagedFolderKey::Create(*secret) : nullptr;
  VAVO_ERROR code = VAVO_ERROR::SE_SM_NOT_INITIALIZED;
  BaseTransfer* job =
      key ? manager->CreateTransferJob(static_cast<int32_t>(TransferJobType::kMasterShareFiles), std::move(key), "", &code)
          : nullptr;
  const auto* made = dynamic_cast<const TransferJob*>(job);
  SetJobCreationResult(result, made && IsMaster(*made) ? job : nullptr, code);
  return kOk;
}

unsigned VavoJSApi::ApiAddSlaveJob(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  const char* link = params.GetStringPtr("link");
  const char* path = params.GetStringPtr("path");
  if (!link || !path) return Fail(result, "missing params");
  const FolderLink parsed = FolderLink::Parse(link);
  if (parsed.type != kShareFilesLinkType) return Fail(result, "link is not valid");
  if (!UnmanagedFolderKey::Create(parsed.secret)) return Fail(result, "key is not valid");
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  BaseTransfer* job = manager->CreateShareFilesJobFromLink(link, path, &code);
  SetJobCreationResult(result, job, code);
  manager->GetUsageEvents().ReportShareFileReceive("app-menu");
  return kOk;
}

unsigned VavoJSApi::ApiFileJobPath(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  BencodedDict* value = result.AddDict("value");
  value->SetText("path", GetFilesDefaultPathOrDefault());
  value->SetBool("show_always", g_main_settings.show_share_file_dialog.load(std::memory_order_relaxed) != 0);
  return kOk;
}

unsigned VavoJSApi::ApiSetFileJobPath(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  // The path is judged by the manager's location rules, which are core state:
  // the core lock first, then the registry's mutex, in the order every action
  // that holds both takes them.
  CoreAction core(*this, result);
  if (core.Failed()) return kFailed;
  std::lock_guard<std::mutex> hold(RegistryMutex());
  if (IsShuttingDown()) return Fail(result, kShuttingDown);
  // A refused path leaves the switch as it was too.
  const char* path = params.GetStringPtr("path");
  if (path) {
    const VAVO_ERROR code = CheckFolderPath(core.Manager()->MakeMoveLocation(path));
    if (code != VAVO_ERROR::SE_NO_ERROR) return Fail(result, GetVavoErrorText(code).c_str());
  }
  if (const char* show = params.GetStringPtr("show_always")) {
    const bool on = StringToBool(show);
    g_main_settings.show_share_file_dialog.store(on ? 1 : 0, std::memory_order_relaxed);
    result.SetBool("show_always", on);
  }
  if (path) {
    SetFilesDefaultPath(path);
    result.SetTextCStr("path", path);
  }
  return kOk;
}

unsigned VavoJSApi::ApiCreateJobLink(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  TransferJob* job = FindJob(core, params, kNoJob);
  if (!job) return kFailed;
  result.AddDict("value")->SetText("link", job->GetLink(params.GetString("name")));
  return kOk;
}

unsigned VavoJSApi::ApiGetSharedFiles(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  TransferJob* job = FindJob(core, params, kNoJob);
  if (!job) return kFailed;
  BencodedList* files = result.AddDict("value")->AddList("files");
  for (const std::string& path : job->GetTopLevelItemPaths()) files->AppendText(path.c_str());
  return kOk;
}

unsigned VavoJSApi::ApiRemoveJob(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  TransferJob* job = FindJob(core, params, kNoJob);
  if (!job) return kFailed;
  core.Manager()->EraseFolder(job, true, false);
  return kOk;
}

unsigned VavoJSApi::ApiJobPref(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  TransferJob* job = FindJob(core, params, "can't find folder by folderid");
  if (!job) return kFailed;
  WriteTransferPreferences(*job, *result.AddDict("value"));
  return kOk;
}

unsigned VavoJSApi::ApiSetJobPref(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  TransferJob* job = FindJob(core, params, "can't find folder by folderid");
  if (!job) return kFailed;
  ApplyTransferPreferences(*job, params);
  return kOk;
}

unsigned VavoJSApi::ApiSetJobTtl(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  TransferJob* job = FindJob(core, params, kNoJob);
  if (!job) return kFailed;
  if (!IsMaster(*job)) return Fail(result, kNoJob);
  const char* ttl = params.GetStringPtr("ttl");
  if (!ttl) return Fail(result, "can't find ttl param");
  job->SetExpiration(std::strtol(ttl, nullptr, 10));
  result.AddDict("value")->SetInt64("ttl", job->GetExpiration());
  return kOk;
}

}  // namespace zuza
