// The shared actions on transfer jobs and on what a folder or job warns of:
// the job list, the warnings with their details and the user's answers to
// them (ignoring, the trees of files without a source or with invalidated
// content), the locked files, and the core's own errors and performance
// warnings.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_state.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "manager/vavo_manager.h"
#include "platform/vavo_error.h"
#include "statistics/session_stat_controller.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer_jobs/transfer_job.h"
#include "webui/base_js_api.h"
#include "webui/core_action.h"
#include "webui/folder_description.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

constexpr char kNoTransfer[] = "can't find transfer by id";
// Entries "getlockedfiles" lists when no "limit" is given.
constexpr uint64_t kDefaultLockedFilesLimit = 50;

// A number the tree queries read without looking at the outcome: what the
// conversion leaves, 0 when absent.
uint32_t LooseNumberParam(const BencodedDict& params, const char* name) {
  uint64_t value = 0;
  if (const char* text = params.GetStringPtr(name)) StrToUInt64(text, &value);
  return static_cast<uint32_t>(value);
}

// "warning_id", the warning's position in its folder's list; false, the
// refusal written, when it is absent or no number.
bool ReadWarningId(const BencodedDict& params, BencodedDict& result, size_t* id) {
  const char* text = params.GetStringPtr("warning_id");
  if (!text) {
    result.SetTextCStr("error", "warning id is not specified");
    return false;
  }
  uint64_t value = 0;
  if (StrToUInt64(text, &value) != 0) {
    result.SetTextCStr("error", "'warning_id' parameter value is invalid");
    return false;
  }
  *id = static_cast<size_t>(value);
  return true;
}

// Runs act, under the core lock, on the folder state of the transfer an
// action names and the warning id it gives; the failure written when either
// is missing.
unsigned WithWarnedState(const BaseJSApi& api, const BencodedDict& params, BencodedDict& result,
                         const std::function<unsigned(FolderState& state, size_t id)>& act) {
  CoreAction core(api, result);
  BaseTransfer* transfer = core.Transfer(params, kNoTransfer);
  size_t id = 0;
  if (!transfer || !ReadWarningId(params, result, &id)) return BaseJSApi::kFailed;
  FolderState* state = transfer->GetFolderState().get();
  return state ? act(*state, id) : BaseJSApi::kFailed;
}

void DescribeJob(BaseTransfer& transfer, BencodedDict& out) {
  if (const TransferJob* job = dynamic_cast<const TransferJob*>(&transfer)) {
    out.SetInt("master", job->IsSource() ? 1 : 0);
    out.SetText("name", job->GetName());
    out.SetInt("state", static_cast<int32_t>(job->GetState()));
    out.SetInt("type", static_cast<int32_t>(job->GetKind()));
    out.SetText("path", job->GetJobPath());
    out.SetInt64("ttl", job->GetExpiration());
    if (job->HasScriptExecutionWindow()) {
      const auto [start, duration] = job->GetScriptExecutionWindow();
      BencodedDict* window = out.AddDict("script_execution_window");
      window->SetInt64("start", start);
      window->SetInt64("duration", duration);
    }
  }
  BuildFolderDescription(transfer, out);
}

}  // namespace

unsigned BaseJSApi::ApiGetSyncJobs(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  BencodedList* jobs = result.AddDict("value")->AddList("jobs");
  for (BaseTransfer* job : manager->GetTransferJobs()) DescribeJob(*job, *jobs->AddDict());
  return kOk;
}

unsigned BaseJSApi::ApiGetWarnings(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  BaseTransfer* transfer = core.Transfer(params, kNoTransfer);
  if (!transfer) return kFailed;
  transfer->GetFolderState()->ListWarnings(*result.AddList("value"), FlagParam(params, "all", true),
                                           FlagParam(params, "full", true));
  return kOk;
}

unsigned BaseJSApi::ApiGetWarningInfo(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  return WithWarnedState(*this, params, result, [&](FolderState& state, size_t id) {
    BencodedDict* value = result.AddDict("value");
    state.GetWarningDetails(*value, id, true);
    if (value->begin() != value->end()) return kOk;
    value->SetInt("error", static_cast<int32_t>(VAVO_ERROR::SE_NO_WARNING));
    return Fail(result, "no warning with specified id");
  });
}

unsigned BaseJSApi::ApiIgnoreWarning(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  return WithWarnedState(*this, params, result, [&](FolderState& state, size_t id) {
    state.IgnoreWarning(id);
    return kOk;
  });
}

unsigned BaseJSApi::ApiOpenJobLocation(const BencodedDict&, BencodedDict&, VavoApiActionSource) {
  // No file manager to open on a headless device.
  return kOk;
}

unsigned BaseJSApi::ApiRecheckLockedFiles(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  BaseTransfer* transfer = core.AnyTransfer(params, kNoTransfer);
  if (!transfer) return kFailed;
  transfer->RecheckLockedFiles();
  return kOk;
}

unsigned BaseJSApi::ApiGetLockedFiles(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  BaseTransfer* transfer = core.Transfer(params, kNoTransfer);
  if (!transfer) return kFailed;
  const std::shared_ptr<VavoFilesController> files = transfer->GetFilesController();
  if (!files) return Fail(result, "can't get locked files");
  uint64_t limit = kDefaultLockedFilesLimit;
  if (const char* text = params.GetStringPtr("limit"); text && (StrToUInt64(text, &limit) != 0 || limit == 0))
    return Fail(result, "'limit' has invalid value");

  std::vector<VavoFileEntry*> entries;
  files->ListEntries(entries, static_cast<size_t>(limit));
  BencodedDict* value = result.AddDict("value");
  BencodedList* list = value->AddList("locked_files");
  int64_t locked = 0;
  for (const VavoFileEntry* entry : entries) {
    const int32_t lock_kind = entry->HasFsErrorType(kFsErrorAccessDenied) ? 2
                              : entry->HasFsErrorType(kFsErrorLocked)     ? 1
                                                                          : 0;
    if (lock_kind != 0) ++locked;
    BencodedDict* out = list->AddDict();
    out->SetText("path", entry->GetPath());
    out->SetInt("lock", lock_kind);
    out->SetInt("fs_error", entry->fs_error_type);
  }
  value->SetInt64("count", locked);
  return kOk;
}

unsigned BaseJSApi::ApiBuildNoSourceWarningTree(const BencodedDict& params, BencodedDict& result,
                                                VavoApiActionSource) {
  return WithWarnedState(*this, params, result, [&](FolderState& state, size_t id) {
    result.SetBool("value", state.RequestNoSourceTree(id));
    return kOk;
  });
}

unsigned BaseJSApi::ApiGetNoSourceWarningTree(const BencodedDict& params, BencodedDict& result,
                                              VavoApiActionSource) {
  return ReadWarningTree(params, result, &FolderState::GetNoSourceTree, "branch");
}

unsigned BaseJSApi::ApiGetInvalidatedFilesWarningTree(const BencodedDict& params, BencodedDict& result,
                                                      VavoApiActionSource) {
  return ReadWarningTree(params, result, &FolderState::GetInvalidatedFilesTree, "path");
}

unsigned BaseJSApi::ReadWarningTree(const BencodedDict& params, BencodedDict& result, WarningTree read,
                                    const char* path_name) const {
  return WithWarnedState(*this, params, result, [&](FolderState& state, size_t id) {
    if (!(state.*read)(*result.AddDict("value"), id, FlagParam(params, "full_tree", false),
                       params.GetString(path_name), LooseNumberParam(params, "start_idx"),
                       LooseNumberParam(params, "max_items")))
      return Fail(result, "serialization failed");
    return kOk;
  });
}

unsigned BaseJSApi::ApiFixInvalidatedFiles(const BencodedDict& params, BencodedDict& result,
                                           VavoApiActionSource) {
  CoreAction core(*this, result);
  BaseTransfer* transfer = core.Transfer(params, kNoTransfer);
  if (!transfer) return kFailed;
  const std::shared_ptr<VavoFilesController> files = transfer->GetFilesController();
  if (!files) return Fail(result, "no files controller");
  if (files->RecheckPath(PathVector(params.GetString("path"), files->separator())) == 0)
    return Fail(result, "path doesn't contain invalidated files");
  return kOk;
}

unsigned BaseJSApi::ApiIgnoreInvalidatedFiles(const BencodedDict& params, BencodedDict& result,
                                              VavoApiActionSource) {
  return WithWarnedState(*this, params, result, [&](FolderState& state, size_t id) {
    if (!state.IgnoreInvalidatedFiles(id, params.GetString("path")))
      return Fail(result, "failed to ignore path. invalid parameters");
    return kOk;
  });
}

unsigned BaseJSApi::ApiGetCoreErrors(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  if (!IsManagerStateLoaded()) return Fail(result, kNotInitialized);
  BencodedList* list = result.AddList("value");
  for (const CoreErrorInfo& error : manager->GetCoreState().GetErrors(false)) {
    BencodedDict* out = list->AddDict();
    out->SetInt("type", static_cast<int32_t>(error.type));
    out->SetInt("error", static_cast<int32_t>(error.code));
    out->SetText("message", error.text);
    out->SetInt64("time", error.time);
    out->SetInt("priority", error.priority);
    if (error.details) out->SetCopy("extra", *error.details);
  }
  return kOk;
}

unsigned BaseJSApi::ApiGetPerformanceWarnings(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  // The registry mutex rather than the core lock, as for the status poll;
  // the statistics keep their own lock.
  CoreAction core(*this, result, RegistryMutex());
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  if (!IsManagerStateLoaded()) return Fail(result, kNotInitialized);
  manager->GetSessionStats().GetPerformanceWarnings(result.AddList("value"));
  return kOk;
}

}  // namespace zuza
