// The folders of the console's policy: the "folders" section is the
// complete set of what the device holds, so transfers it no longer names
// are removed (or, for jobs, expired), and each entry makes, moves, updates
// or recreates its folder. The entries of the job kinds go to
// managed_client_jobs.cc.
//
// Threads: the core message thread under the core lock, like the policy.

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/cloud_path.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "discovery/peers_policy.h"
#include "files_controller/vavo_files_controller.h"
#include "history_reporter/history_event.h"
#include "history_reporter/history_event_types.h"
#include "history_reporter/history_reporter.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "management_agent/agent_log.h"
#include "management_agent/managed_client.h"
#include "command_processor/request_dispatcher.h"
#include "management_agent/managed_folders_root.h"
#include "manager/vavo_manager.h"
#include "platform/monotonic_clock.h"
#include "platform/path_macros.h"
#include "platform/util_posix.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_create_params.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_host.h"
#include "transfer/vavo_folder.h"
#include "transfer_errors/transfer_error.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {

namespace {

constexpr char kWorkflowTransferType[] = "workflowTransfer";
constexpr int32_t kRelocateFailedEventType = ToInt(HistoryEventType::kRelocateFolderFailed);
constexpr int32_t kAddFolderFailedEventType = ToInt(HistoryEventType::kAddFolderFailed);
constexpr int32_t kVirtualFolderMode = 2;
constexpr int32_t kDefaultPriority = 5;

enum class ExtraFolders { kRemove, kRemoveFromDisk, kKeep };

ExtraFolders ParseExtraFolders(const BencodedDict& folders) {
  const std::string text = folders.GetString("extra_folders");
  if (text == "remove_from_disk") return ExtraFolders::kRemoveFromDisk;
  if (text == "keep") return ExtraFolders::kKeep;
  return ExtraFolders::kRemove;
}

int64_t KeepExpiredTransferNumber(const RunContext* context) {
  const std::shared_ptr<TransferSettings> settings = context ? context->settings() : nullptr;
  return settings ? settings->Get<int32_t>(kKeepExpiredTransferNum) : 100;
}

}  // namespace

int ManagedClient::ApplyFoldersPolicy(const BencodedDict* folders, const BencodedDict* scripts) {
  ZUZA_DCHECK_CORE_LOCKED();
  const BencodedList* items = folders ? folders->GetListConst("items") : nullptr;
  // Built from every element before any is parsed: a transfer whose entry
  // fails later still belongs to the policy.
  std::set<std::string, std::less<>> policy_ids;
  if (items) {
    for (size_t i = 0; i < items->Size(); ++i) {
      const BencodedDict* item = items->GetDictConst(i);
      policy_ids.insert(item ? item->GetString("id") : std::string());
    }
  }
  const ExtraFolders extra = folders ? ParseExtraFolders(*folders) : ExtraFolders::kRemove;
  const int64_t keep_expired = KeepExpiredTransferNumber(run_context_.get());
  VavoManager* manager = GetVavoManager();

  if (manager && extra != ExtraFolders::kKeep) {
    // A copy: erasing changes the manager's list, not the walk.
    const std::vector<std::shared_ptr<BaseTransfer>> transfers = manager->GetTransfers();
    for (const std::shared_ptr<BaseTransfer>& transfer : transfers) {
      if (transfer->IsHidden() || policy_ids.contains(transfer->GetJobId())) continue;
      auto* job = transfer->GetTransferType() == BaseTransfer::TransferType::kTransferJob
                      ? dynamic_cast<TransferJob*>(transfer.get())
                      : nullptr;
      if (keep_expired < 1 || !job) {
        manager->EraseFolder(transfer.get(), true, extra == ExtraFolders::kRemoveFromDisk);
      } else if (job->GetState() != TransferJobState::kExpired) {
        job->SetState(TransferJobState::kExpired);
      }
    }
  }
  if (manager && keep_expired > 0) manager->PurgeExpiredTransferJobs();
  return ApplySharesList(items, scripts);
}

std::shared_ptr<FolderKey> ManagedClient::MakeEntryKey(const BencodedDict& entry) const {
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(entry.GetString("secret"));
  // The secret itself never reaches the log.
  if (!key || !key->IsValid()) {
    Log(kLogAgentWarning, "received invalid folder key \"%s\"", "[secret]");
    return nullptr;
  }
  return key;
}

int ManagedClient::ApplySharesList(const BencodedList* items, const BencodedDict* scripts) {
  if (!items) return 0;
  // Workflow transfers go last, in the console's order, after every other
  // entry, which goes in reverse order.
  std::deque<PolicyEntry> entries;
  for (size_t i = 0; i < items->Size(); ++i) {
    const BencodedDict* item = items->GetDictConst(i);
    if (!item) continue;
    std::shared_ptr<FolderKey> key = MakeEntryKey(*item);
    if (!key) continue;
    std::string type = item->GetString("type");
    if (type.empty()) type = "vavo";
    if (type == kWorkflowTransferType)
      entries.push_back({std::move(type), item, std::move(key)});
    else
      entries.push_front({std::move(type), item, std::move(key)});
  }
  return ApplyPolicyEntries(entries, scripts);
}

int ManagedClient::ApplyPolicyEntries(const std::deque<PolicyEntry>& entries, const BencodedDict* scripts) {
  int status = 0;
  for (const PolicyEntry& item : entries) {
    if (item.type == "vavo") {
      status |= ApplyFolderEntry(item.key, *item.entry, kPolicyFolderKind);
    } else if (item.type == "transfer" || item.type == "script") {
      status |= ApplyTransferEntry(item.key, *item.entry, scripts);
    } else if (item.type == "workflowJob") {
      status |= ApplyWorkflowJobEntry(item.key, *item.entry);
    } else if (item.type == kWorkflowTransferType) {
      if (!VostrelCpu::GetDispatcher()->ProcessPolicyTransfer(item.key, *item.entry)) status |= kEntryFailed;
    } else {
      Log(kLogAgentInfo, "can't process job type %s", item.type.c_str());
    }
  }
  return status;
}

bool ManagedClient::DropIfRestarted(BaseTransfer* transfer, const BencodedDict& entry) {
  if (!transfer) return false;
  const int64_t start_id = entry.GetInt64("startId", 0);
  if (start_id == 0 || transfer->GetStartId() >= start_id) return false;
  const std::string shown = transfer->IsTransferJob() ? transfer->GetName() : transfer->GetPath();
  LogSelf(kLogAgentWarning, "transfer %s will be recreated", shown.c_str());
  VavoManager* manager = GetVavoManager();
  return manager && manager->EraseFolder(transfer, false, true);
}

ManagedClient::EntryPath ManagedClient::BuildEntryPath(const BencodedDict& entry,
                                                        const BaseTransfer* existing) const {
  EntryPath result;
  result.path = entry.Find("path") ? entry.GetString("path")
                                   : JoinPath(GetManagedFoldersRoot(), entry.GetString("name"));
  const std::vector<std::string> undefined =
      FindEmptyPathMacros(result.path, existing ? existing->GetPathMacroValues() : PathMacros());
  if (!undefined.empty()) {
    result.error = "Cannot build folder path, undefined path macro: ";
    for (size_t i = 0; i < undefined.size(); ++i) result.error += (i ? ", " : "") + undefined[i];
    return result;
  }
  // A folder's own table only decides what is undefined: the path takes the
  // values of now.
  result.path = ExpandPathMacros(result.path, PathMacros());
  if (!result.path.empty() && !IsCloudPath(result.path)) result.path = GetCanonicalPathString(result.path);
  return result;
}

bool ManagedClient::RefuseEntryPath(const FolderKey& key, const std::string& id, const EntryPath& target) {
  if (!target.error.empty()) {
    Log(kLogAgentInfo, "%s", target.error.c_str());
    SendShareError(&key, id, VAVO_ERROR::SE_FS_NO_FOLDER, target.error);
    return true;
  }
  if (target.path.empty()) {
    Log(kLogAgentInfo, "empty path, seems like template needs active user");
    return true;
  }
  return false;
}

int ManagedClient::RelocateFolder(VavoFolder& folder, const std::string& path) {
  if (folder.GetPrettyPath() == path) return kEntryApplied;
  Log(kLogAgentInfo, "changing folder path from \"%s\" to \"%s\"", folder.GetPath().c_str(), path.c_str());
  const std::shared_ptr<FolderState>& state = folder.GetFolderState();
  state->ClearErrors(ErrorScope::kDiskSpace);
  const VAVO_ERROR code = folder.SetPath(LocateUnderHostRules(path), true);
  if (code == VAVO_ERROR::SE_NO_ERROR) return kEntryApplied;
  state->SetError(std::make_shared<TransferCriticalError>(ErrorScope::kDiskSpace, code, ""));
  Log(kLogAgentWarning, "can't relocate folder - code: %d", static_cast<int>(code));
  return kEntryFailed;
}

void ManagedClient::ApplyTransferPreferences(BaseTransfer& transfer, const BencodedDict* preferences) {
  if (!preferences) return;
  // Only the user's pause reason is the console's to set: the tags' and
  // the program's stay as they are.
  if (preferences->GetBool("paused"))
    transfer.Pause(FolderState::kPausedByUser, "");
  else
    transfer.Unpause(FolderState::kPausedByUser);
  transfer.SetPriority(preferences->GetInt("priority", kDefaultPriority));
  const uint32_t changed = transfer.ApplySettings(*preferences);
  const bool peers_changed = transfer.GetPeersPolicy()->ApplyPolicy(preferences->GetDictConst("peers"));
  if (peers_changed || (changed & BaseTransfer::kConnectionSettingClass)) transfer.Restart();
  if (transfer.IsTransferJob()) return;
  if (const std::shared_ptr<VavoFilesController> controller = transfer.GetFilesController())
    controller->UpdateIgnoreListMC(preferences->GetString("ignore_list"));
}

bool ManagedClient::FindEntryTransfer(const std::string& id, BaseTransfer::TransferType expected,
                                      BaseTransfer** found) {
  *found = FindTransferById(id);
  if (!*found || (*found)->GetTransferType() == expected) return true;
  LogMasked(kLogAgentWarning, "Transfer id=%s has type=%d, expected type=%d", id.c_str(),
            static_cast<int>((*found)->GetTransferType()), static_cast<int>(expected));
  return false;
}

int ManagedClient::ApplyFolderEntry(const std::shared_ptr<FolderKey>& key, const BencodedDict& entry,
                                    int32_t folder_kind) {
  ZUZA_DCHECK_CORE_LOCKED();
  VavoManager* manager = GetVavoManager();
  if (!manager || !key) return kEntryFailed;
  const std::string id = entry.GetString("id");
  BaseTransfer* existing = nullptr;
  if (!FindEntryTransfer(id, BaseTransfer::TransferType::kFolder, &existing)) return kEntryFailed;
  // A folder found by its share id keeps the id it has.
  if (!existing) existing = manager->FindFolderByShareId(key->GetKeyId());
  if (DropIfRestarted(existing, entry)) existing = nullptr;

  const EntryPath target = BuildEntryPath(entry, existing);
  if (RefuseEntryPath(*key, id, target)) return kEntryFailed;
  Log(kLogAgentInfo, "folder info - shareid: %O, access: %S, path: \"%s\"", &key->GetKeyId(),
      key->CanWrite() ? "rw" : "ro", target.path.c_str());

  if (existing) {
    const std::shared_ptr<FolderKey>& old_key = existing->GetKey();
    // A certificate-managed folder has no secret to compare: the console
    // cannot take it over.
    if (!old_key || old_key->IsManaged() || !old_key->GetSecret()) {
      Log(kLogAgentWarning, "folder \"%O\" has no secret, its entry is refused", &key->GetKeyId());
      return kEntryFailed;
    }
    const std::shared_ptr<VavoSecret> old_secret = old_key->GetSecret();
    const std::shared_ptr<VavoSecret> new_secret = key->GetSecret();
    if (old_secret->GetText() != new_secret->GetText()) {
      Log(kLogAgentInfo, "recreate folder, old permissions: %d, new permissions: %d",
          static_cast<int>(old_secret->GetType()), static_cast<int>(new_secret->GetType()));
      manager->EraseFolder(existing, true, false);
      existing = nullptr;
    }
  }

  const BencodedDict* preferences = entry.GetDictConst("preferences");
  const bool sync_level = preferences ? preferences->GetBool("vavo_level", true) : false;
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  int32_t event_type = 0;
  std::string event_text;
  auto* folder = dynamic_cast<VavoFolder*>(existing);
  if (existing && !folder) return kEntryFailed;
  if (folder) {
    if (folder->IsPendingDelete()) {
      Log(kLogAgentWarning, "folder \"%O\" is awaiting removal", &key->GetKeyId());
      SendShareError(key.get(), id, VAVO_ERROR::SE_SM_VAVO_FOLDER_DELETE_PENDING, "");
      return kEntryFailed;
    }
    const int relocated = RelocateFolder(*folder, target.path);
    folder->SetMetadata(entry.GetString("eventMeta"));
    if (relocated == kEntryFailed) {
      code = folder->GetFolderState()->GetErrorForScope(ErrorScope::kDiskSpace);
      const std::string text = GetVavoErrorText(code);
      Log(kLogAgentWarning, "failed to relocate folder \"%O\": %s", &key->GetKeyId(), text.c_str());
      event_type = kRelocateFailedEventType;
      event_text = "Failed to relocate folder: " + text;
    }
  } else {
    Log(kLogAgentMessages, "folder doesn't exist, trying to create");
    FolderCreateParams params;
    params.path = target.path;
    params.key = key;
    params.display_text = entry.GetString("name");
    params.kind = folder_kind;
    params.selective_sync = sync_level;
    // The secret decides whether the folder's files are read-only here.
    const SecretType secret_type = key->GetSecret() ? key->GetSecret()->GetType() : SecretType::kInvalid;
    params.mode = entry.GetBool("virtual")                                                      ? kVirtualFolderMode
                  : secret_type == SecretType::kReadOnly || secret_type == SecretType::kEncryption ? 1
                                                                                                 : 0;
    // The console places folders where their data may already be.
    params.force = true;
    BaseTransfer* added = manager->AddFolder(std::move(params), &code, preferences);
    folder = dynamic_cast<VavoFolder*>(added);
    if (folder) {
      folder->SetMetadata(entry.GetString("eventMeta"));
      folder->SetPathMacroValues(GetUserProfileMacros());
      RegisterTransferId(*folder, id);
    } else {
      const std::string text = GetVavoErrorText(code);
      Log(kLogAgentWarning, "can't add folder \"%O\": %s", &key->GetKeyId(), text.c_str());
      event_type = kAddFolderFailedEventType;
      event_text = "Failed to add folder: " + text;
    }
  }

  if (event_type != 0) {
    if (const std::shared_ptr<HistoryReporter> reporter = run_context_ ? run_context_->history_reporter() : nullptr) {
      reporter->Report(std::make_shared<HistoryEvent>(event_type, GetWallClockSeconds(), HistoryEvent::kError,
                                                      static_cast<int32_t>(code), event_text, entry.GetString("name"),
                                                      BencodedDict(), entry.GetString("eventMeta")),
                       0);
    }
    SendShareError(key.get(), id, code, "");
    return kEntryFailed;
  }
  folder->SetStartId(entry.GetInt64("startId", 0));
  if (preferences) {
    ApplyTransferPreferences(*folder, preferences);
    folder->SetSelectiveVavoMode(sync_level, true, {});
  }
  return kEntryApplied;
}

BaseTransfer* ManagedClient::CreateJobFolder(std::shared_ptr<FolderKey> key, const BencodedDict& entry) {
  ZUZA_DCHECK_CORE_LOCKED();
  ApplyFolderEntry(key, entry, kJobFolderKind);
  VavoManager* manager = GetVavoManager();
  return manager && key ? manager->FindFolderByShareId(key->GetKeyId()) : nullptr;
}

}  // namespace zuza
