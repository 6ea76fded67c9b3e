// API version 1's folder methods: listing, adding, moving and removing sync
// folders, their known hosts and preferences, and folder secrets. They run on
// the core message thread under the core lock and act on the manager's
// folders; the operation's own outcome comes back inside a successful answer
// where the method says so.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api_folder_record.h"
#include "api/api_v1_method_helpers.h"
#include "api/vavo_api.h"
#include "base/string_parse.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "discovery/discovery_settings.h"
#include "discovery/known_hosts.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_create_params.h"
#include "transfer/folder_state.h"
#include "transfer/vavo_folder.h"
#include "transfer_jobs/slave_transfer_job.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

// The files-controller mode of a folder without a local directory of its own.
constexpr int32_t kVirtualFolderMode = 2;
constexpr int32_t kHighestTransferPriority = 4;

// The preference keys set_folder_prefs reads.
constexpr std::string_view kPreferenceKeys[] = {
    "use_relay_server", "use_tracker",       "search_lan", "use_vavo_trash",        "use_hosts",
    "selective_vavo",   "overwrite_changes", "lazy_indexing", "posix_fs_acl_mode", "paused",
    "transfer_priority", "use_only_relay_server", "windows_fs_acl_mode",
};

void WriteFolderPreferences(BaseTransfer& transfer, BencodedDict& out) {
  const TransferSettings& settings = *transfer.GetSettings();
  out.SetInt64("use_relay_server", ReportsRelay(transfer) ? 1 : 0);
  out.SetInt64("use_tracker", settings.Get<bool>(kFolderDefaultsUseTracker) ? 1 : 0);
  out.SetInt64("search_lan", transfer.GetDiscoverySettings().GetSearchLan() ? 1 : 0);
  out.SetInt64("use_hosts", transfer.GetKnownHosts().GetUseKnownHosts() ? 1 : 0);
  out.SetInt64("paused", transfer.GetFolderState()->IsPausedBy(FolderState::kAnyPauseReason) ? 1 : 0);
  if (const std::shared_ptr<VavoFilesController>& files = transfer.GetFilesController()) {
    const std::shared_ptr<FolderKey>& key = transfer.GetKey();
    const bool overwrite = !(key && key->IsReadWrite()) && settings.Get<bool>(kOverwriteChanges);
    out.SetInt64("overwrite_changes", overwrite ? 1 : 0);
    out.SetInt64("lazy_indexing", files->IsLazyIndexing() ? 1 : 0);
    out.SetInt64("posix_fs_acl_mode", static_cast<int64_t>(files->GetPosixAclMode()));
  }
  if (transfer.IsTransferJob()) return;
  out.SetInt64("use_vavo_trash", DeletesToTrash(transfer) ? 1 : 0);
  const auto* folder = dynamic_cast<const VavoFolder*>(&transfer);
  out.SetInt64("selective_vavo", folder && folder->IsSelective() ? 1 : 0);
}

}  // namespace

BaseTransfer* FindFolderFromParams(const BencodedDict& params) {
  VavoManager* manager = GetVavoManager();
  if (!manager) return nullptr;
  if (ReadUInt64TextParam(params, "id") != 0) return FindFolderByIdParam(params, "id");
  size_t length = 0;
  const char* text = params.GetStringPtr("secret", &length);
  if (!text) return nullptr;
  const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(std::string_view(text, length));
  return key ? manager->FindFolderByShareId(key->GetKeyId()) : nullptr;
}

BaseTransfer* FindTransferJobFromParams(const BencodedDict& params) {
  VavoManager* manager = GetVavoManager();
  const uint64_t id = ReadUInt64TextParam(params, "id");
  if (!manager || id == 0) return nullptr;
  for (BaseTransfer* job : manager->GetTransferJobs()) {
    if (job->GetId() == id) return job;
  }
  return nullptr;
}

int32_t VavoApi::GetFolders(const BencodedDict& params, std::string& reply) {
  if (const BaseTransfer* folder = FindFolderFromParams(params)) {
    BencodedDict record;
    WriteApiFolder(*folder, record);
    return ReplyJson(record, reply);
  }
  BencodedList list;
  if (const VavoManager* manager = GetVavoManager()) {
    for (const BaseTransfer* folder : manager->GetSyncFolders()) {
      if (!folder->IsHidden()) WriteApiFolder(*folder, *list.AddDict());
    }
  }
  reply = BencEntity(std::move(list)).ToJson();
  return kApiV1Ok;
}

int32_t VavoApi::AddFolder(const BencodedDict& params, std::string& reply) {
  if (!params.Find("dir")) return kApiV1MissingParameter;
  VavoManager* manager = GetVavoManager();
  if (!manager) return kApiV1Refused;
  FolderCreateParams request;
  request.path = params.GetString("dir");
  request.force = MethodFlag(params, "force");
  request.selective_sync = MethodFlag(params, "selective_vavo");
  if (MethodFlag(params, "virtual")) request.mode = kVirtualFolderMode;
  if (params.Find("link")) {
    request.link = params.GetString("link");
  } else if (params.Find("secret")) {
    request.secret = params.GetString("secret");
    request.generate_secret = false;
  }
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  const BaseTransfer* folder = manager->AddFolder(std::move(request), &code);
  BencodedDict answer;
  if (!folder) {
    // A refusal without a code of its own is still a refusal.
    if (code == VAVO_ERROR::SE_NO_ERROR) code = VAVO_ERROR::SE_OPERATION_DENIED;
    answer.SetInt64("error", static_cast<int64_t>(code));
    answer.SetText("message", DescribeFolderAddError(code, params.GetString("dir")));
  } else {
    answer.SetInt64("error", 0);
    answer.SetInt64("id", static_cast<int64_t>(folder->GetId()));
  }
  return ReplyJson(answer, reply);
}

int32_t VavoApi::AddFolderPath(const BencodedDict& params, std::string& reply) {
  if (!params.Find("id") || !params.Find("path") || !params.Find("tree_path")) return kApiV1MissingParameter;
  BaseTransfer* folder = FindFolderFromParams(params);
  const std::shared_ptr<VavoFilesController> files = folder ? folder->GetFilesController() : nullptr;
  if (!files || !files->IsVirtual()) return kApiV1InvalidParameter;
  const std::string tree_path = params.GetString("tree_path");
  const std::string path = params.GetString("path");
  if (path.empty() || !IsPlainTreePath(tree_path)) return kApiV1InvalidParameter;
  // A path the folder does not take (an ignored one, or the folder stopped)
  // is an unusable parameter too.
  if (!files->AddFile(path, tree_path)) return kApiV1InvalidParameter;
  return ReplyErrorMember(VAVO_ERROR::SE_NO_ERROR, reply);
}

int32_t VavoApi::RemoveFolder(const BencodedDict& params, std::string& reply) {
  if (!HasIdOrSecret(params)) return kApiV1MissingParameter;
  BaseTransfer* folder = FindFolderFromParams(params);
  if (!folder) return kApiV1InvalidParameter;
  if (folder->IsHidden()) return kApiV1Refused;
  size_t length = 0;
  const char* text = params.GetStringPtr("from_all", &length);
  const bool from_all = !(text && length == 1 && text[0] == '0');
  return ReplyDone(GetVavoManager()->RemoveFolderById(folder->GetId(), from_all, /*delete_files=*/false),
                   reply);
}

int32_t VavoApi::GetFolderHosts(const BencodedDict& params, std::string& reply) {
  if (!HasIdOrSecret(params)) return kApiV1MissingParameter;
  BaseTransfer* folder = FindFolderFromParams(params);
  if (!folder) return kApiV1InvalidParameter;
  BencodedDict answer;
  BencodedList* hosts = answer.AddList("hosts");
  for (const std::string& host : folder->GetKnownHosts().GetList()) hosts->AppendText(host.c_str());
  return ReplyJson(answer, reply);
}

int32_t VavoApi::SetFolderHosts(const BencodedDict& params, std::string& reply) {
  if (!HasIdOrSecret(params) || !params.Find("hosts")) return kApiV1MissingParameter;
  BaseTransfer* transfer = FindFolderOrJob(params);
  if (!transfer) return kApiV1InvalidParameter;
  // The folder's own value; its known-hosts list follows the setting. A
  // read-only value is refused (and logged) by the store.
  transfer->GetSettings()->SetByIndex<std::string>(kFolderDefaultsKnownHosts, params.GetString("hosts"));
  BencodedDict answer;
  BencodedList* hosts = answer.AddList("hosts");
  for (const std::string& host : transfer->GetKnownHosts().GetList()) hosts->AppendText(host.c_str());
  return ReplyJson(answer, reply);
}

int32_t VavoApi::GetFolderPrefs(const BencodedDict& params, std::string& reply) {
  if (!HasIdOrSecret(params)) return kApiV1MissingParameter;
  BaseTransfer* transfer = FindFolderOrJob(params);
  if (!transfer) return kApiV1InvalidParameter;
  BencodedDict answer;
  WriteFolderPreferences(*transfer, answer);
  return ReplyJson(answer, reply);
}

int32_t VavoApi::SetFolderPrefs(const BencodedDict& params, std::string& reply) {
  if (!HasIdOrSecret(params)) return kApiV1MissingParameter;
  BaseTransfer* transfer = FindFolderOrJob(params);
  if (!transfer) return kApiV1InvalidParameter;

  // The preference keys given as text, as numbers; a text that is no
  // number counts as 0.
  std::map<std::string_view, int32_t> values;
  for (const std::string_view key : kPreferenceKeys) {
    const char* text = params.GetStringPtr(std::string(key).c_str());
    if (!text) continue;
    int32_t number = 0;
    if (!StrToInt32(text, &number)) number = 0;
    values.emplace(key, number);
  }
  const auto value = [&values](std::string_view key) -> std::optional<int32_t> {
    const auto found = values.find(key);
    return found == values.end() ? std::nullopt : std::optional<int32_t>(found->second);
  };

  TransferSettings& settings = *transfer->GetSettings();
  int applied = 0;
  if (const auto on = value("use_relay_server")) {
    settings.SetByIndex<bool>(kFolderDefaultsUseRelay, *on != 0);
    ++applied;
  }
  if (const auto on = value("use_tracker")) {
    settings.SetByIndex<bool>(kFolderDefaultsUseTracker, *on != 0);
    ++applied;
  }
  if (const auto on = value("search_lan")) {
    transfer->GetDiscoverySettings().SetSearchLan(*on != 0);
    ++applied;
  }
  if (const auto on = value("use_vavo_trash")) {
    SetDeletesToTrash(*transfer, *on != 0);
    ++applied;
  }
  if (const auto on = value("use_hosts")) {
    transfer->GetKnownHosts().SetUseKnownHosts(*on != 0);
    ++applied;
  }
  if (const auto on = value("selective_vavo")) {
    return ReplyErrorMember(transfer->SetSelectiveVavoMode(*on != 0, /*manual=*/true, nullptr), reply);
  }

  const std::shared_ptr<VavoFilesController> files = transfer->GetFilesController();
  if (const auto on = value("overwrite_changes")) {
    if (files) files->SetOverwriteChanges(*on != 0);
    ++applied;
  }
  if (const auto on = value("lazy_indexing")) {
    if (files) files->SetLazyIndexing(*on != 0);
    ++applied;
  }
  if (const auto mode = value("posix_fs_acl_mode")) {
    if (files) files->SetAclMode(*mode);
    ++applied;
  }
  if (const auto on = value("paused")) {
    if (*on != 0) {
      transfer->Pause(FolderState::kPausedByUser, "API request");
    } else {
      transfer->Unpause(FolderState::kPausedByUser);
    }
    ++applied;
  }
  const std::optional<int32_t> priority = value("transfer_priority");
  if (priority && *priority >= 0 && *priority <= kHighestTransferPriority)
    transfer->SetTransferPriority(static_cast<BaseTransfer::PriorityType>(*priority));
  if (!priority && applied == 0) ApplySettingsByName(settings, params);

  BencodedDict answer;
  WriteFolderPreferences(*transfer, answer);
  return ReplyJson(answer, reply);
}

int32_t VavoApi::SetFolderPath(const BencodedDict& params, std::string& reply) {
  if (!HasIdOrSecret(params) || !params.Find("dir")) return kApiV1MissingParameter;
  // An empty text would name the working directory, which passes the
  // manager's path rules while no directory root is set; a NUL would cut
  // the path short.
  const std::string dir(ParamBytes(params, "dir"));
  if (dir.empty() || dir.find('\0') != std::string::npos) return kApiV1InvalidParameter;
  const bool force = MethodFlag(params, "force");
  if (BaseTransfer* found = FindFolderFromParams(params)) {
    auto* folder = dynamic_cast<VavoFolder*>(found);
    if (!folder) return kApiV1InvalidParameter;
    return ReplyErrorMember(folder->SetPath(GetVavoManager()->MakeMoveLocation(dir), force), reply);
  }
  auto* job = dynamic_cast<SlaveTransferJob*>(FindTransferJobFromParams(params));
  if (!job) return kApiV1InvalidParameter;
  return ReplyErrorMember(job->SetPath(GetVavoManager()->MakeMoveLocation(dir), force), reply);
}

int32_t VavoApi::GetSecrets(const BencodedDict& params, std::string& reply) {
  std::string text = params.GetString("secret");
  if (text.empty()) {
    const std::optional<std::string> made = params.GetString("type") == "encryption"
                                                ? VavoSecret::GenerateWithPrefixD()
                                                : VavoSecret::GenerateReadWrite();
    if (!made) return kApiV1Refused;
    text = *made;
  }
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(text);
  BencodedDict answer;
  if (!secret || !secret->IsValid() || secret->GetType() == SecretType::kInvite) {
    answer.SetInt64("error", kApiV1InvalidParameter);
    answer.SetText("message", "Invalid secret.");
    return ReplyJson(answer, reply);
  }
  answer.SetText(SecretTypeName(secret->GetType()), text);
  if (secret->SupportsEncryption()) answer.SetText("encryption", secret->GetEncryptionText());
  if (secret->GetType() == SecretType::kReadWrite) answer.SetText("read_only", secret->GetReadOnlyText());
  answer.SetText("share_id", Base32Encode(secret->GetShareId()));
  return ReplyJson(answer, reply);
}

}  // namespace zuza
