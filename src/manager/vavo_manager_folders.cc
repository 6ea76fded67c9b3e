// Making folders: from a request (a secret, a ready key, a managed folder or
// a link) to a registered folder object. A folder is registered only once
// its own initialisation has reported no error; before that the caller owns
// the object and drops it on any error.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/string.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "files/file_ops.h"
#include "files/folder_location.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_link.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/vavo_master_folder.h"
#include "resources/system_resources.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_create_params.h"
#include "transfer/folder_state.h"
#include "transfer/vavo_folder.h"
#include "transfer_jobs/transfer_job.h"
#include "transfer_jobs/transfer_job_state.h"

namespace zuza {

namespace {

constexpr int32_t kSyncFolderKind = 0;
constexpr int32_t kMyDevicesFolderKind = 1;
constexpr int32_t kAgentJobFolderKind = 3;
// A plain folder link (not an invite) always takes the link option.
constexpr int32_t kPlainFolderLinkType = 6;

bool IsFolderKind(int32_t kind) {
  return kind == kSyncFolderKind || kind == kMyDevicesFolderKind || kind == kAgentJobFolderKind;
}

// The my-devices folder's record of the request's key, for a request that
// makes no in-process copy; null when there is none.
const VavoMasterFolder::FolderInfo* FindListedFolderInfo(const MasterFolderController& controller,
                                                         const FolderCreateParams& params) {
  VavoMasterFolder* master = controller.GetMasterFolder();
  if (!master || params.origin_folder || !params.key) return nullptr;
  return master->FindFolderInfoByShareId(params.key->GetKeyId());
}

}  // namespace

BaseTransfer* VavoManager::AddFolder(FolderCreateParams params, VAVO_ERROR* error,
                                     const BencodedDict* settings) {
  ZUZA_DCHECK_CORE_LOCKED();
  *error = CountFolderRefusal(params.Validate());
  if (*error != VAVO_ERROR::SE_NO_ERROR) return nullptr;
  // The request's one location: every check below and the folder itself
  // take its path and the rules' verdict on it as made here.
  const FolderLocation location = MakeFolderLocation(params.path, VavoFilesController::IsVirtualType(params.mode));
  *error = CountFolderRefusal(CheckFolderNesting(nullptr, params, location));
  if (*error != VAVO_ERROR::SE_NO_ERROR) return nullptr;

  BaseTransfer* folder = nullptr;
  if (!params.link.empty()) {
    folder = AddFolderFromLink(params.link, error, params.force, params.path, false, params.link_option);
    if (!folder) return nullptr;
  } else {
    std::shared_ptr<BaseTransfer> object = CreateFolderObject(params.kind);
    if (!object) {
      // A folder kind no object is made of (no maker set, or a kind the
      // maker does not know) is not available; any other kind is no kind.
      *error = CountFolderRefusal(IsFolderKind(params.kind) ? VAVO_ERROR::SE_SM_NOT_INITIALIZED
                                                            : VAVO_ERROR::SE_SM_INVALID_FOLDER_TYPE);
      return nullptr;
    }
    object->SetFolderType(params.kind);
    object->UpdateText(params.job_text);
    object->SetDisplayText(params.display_text);
    if (params.origin_folder) {
      if (!params.key && params.origin_folder->GetKey()) params.key = params.origin_folder->GetKey()->Clone();
      if (params.key) params.key->SetPeerId(PeerID::Generate());
      object->MakeInProcessCopy(*params.origin_folder);
    }
    if (settings) object->ApplySettings(*settings);

    if (params.key)
      *error = InitFolderWithKey(object, params, location, false);
    else if (params.managed)
      *error = CreateManagedFolder(object, params, location);
    else
      *error = InitFolderFromSecret(object, params, location);
    if (*error != VAVO_ERROR::SE_NO_ERROR) return nullptr;
    folder = object.get();
  }

  // A request that does not ask for selective sync leaves the folder's mode
  // alone: archive folders refuse any switch.
  if (!params.selective_sync) return folder;
  *error = CountFolderRefusal(folder->SetSelectiveVavoMode(true, false, {}));
  if (*error == VAVO_ERROR::SE_NO_ERROR) return folder;
  // Registered by now: its listeners hear of its removal.
  EraseFolder(folder, false, false);
  return nullptr;
}

VAVO_ERROR VavoManager::InitFolderFromSecret(const std::shared_ptr<BaseTransfer>& folder,
                                             FolderCreateParams& params, const FolderLocation& location) {
  ZUZA_DCHECK_CORE_LOCKED();
  std::string secret = TrimWhitespace(params.secret);
  bool generated = false;
  if (secret.empty()) {
    if (!params.generate_secret) return CountFolderRefusal(VAVO_ERROR::SE_SM_INVALID_SECRET);
    std::optional<std::string> made =
        params.secret_with_prefix_d ? VavoSecret::GenerateWithPrefixD() : VavoSecret::GenerateReadWrite();
    if (!made) return CountFolderRefusal(VAVO_ERROR::SE_SM_INVALID_SECRET);
    secret = std::move(*made);
    generated = true;
  }
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(secret);
  if (!key) return CountFolderRefusal(VAVO_ERROR::SE_SM_INVALID_SECRET);
  const SecretType type = key->GetSecret()->GetType();
  if ((type == SecretType::kReadOnly || type == SecretType::kEncryption) && params.mode == 0) params.mode = 1;
  params.key = std::move(key);
  return InitFolderWithKey(folder, params, location, generated);
}

VAVO_ERROR VavoManager::InitFolderWithKey(const std::shared_ptr<BaseTransfer>& folder,
                                          FolderCreateParams& params, const FolderLocation& location,
                                          bool secret_generated) {
  ZUZA_DCHECK_CORE_LOCKED();
  // The core lock is held from the check to the registration: no clashing
  // folder comes between.
  const VAVO_ERROR nesting = CheckFolderNesting(nullptr, params, location);
  if (nesting != VAVO_ERROR::SE_NO_ERROR) return CountFolderRefusal(nesting);
  // A key the my-devices folder lists makes the owner's folder again: it
  // takes the listed id, so every device names it alike. A record removed
  // from all devices names no folder any more.
  const MasterFolderRecord* requested_record = params.my_devices_record;
  MasterFolderRecord listed_record;
  if (const VavoMasterFolder::FolderInfo* info = FindListedFolderInfo(*master_folder_controller_, params);
      info && !info->IsRemoved()) {
    listed_record.folder_id = info->GetId();
    params.my_devices_record = &listed_record;
  }
  folder->InitWithKey(location, params, secret_generated);
  params.my_devices_record = requested_record;
  const VAVO_ERROR code = folder->GetFolderState()->GetLastErrorCode();
  if (code != VAVO_ERROR::SE_NO_ERROR) return code;
  RegisterVavoFolder(folder);
  ScheduleSaveState();
  if (params.key && params.key->IsManaged()) GetStat().ReportMasterFolderCreate("md");
  return VAVO_ERROR::SE_NO_ERROR;
}

VAVO_ERROR VavoManager::CreateManagedFolder(const std::shared_ptr<BaseTransfer>& folder,
                                            FolderCreateParams& params, const FolderLocation& location) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!user_identity_ || !user_identity_->IsValid()) {
    LogLine("Warning: CreateManagedFolder called without valid identity");
    return CountFolderRefusal(VAVO_ERROR::SE_SM_NO_IDENTITY);
  }
  const VAVO_ERROR nesting = CheckFolderNesting(nullptr, params, location);
  if (nesting != VAVO_ERROR::SE_NO_ERROR) return CountFolderRefusal(nesting);
  folder->InitManaged(location, params);
  const VAVO_ERROR code = folder->GetFolderState()->GetLastErrorCode();
  if (code != VAVO_ERROR::SE_NO_ERROR) return code;
  RegisterVavoFolder(folder);
  ScheduleSaveState();
  GetStat().ReportMasterFolderCreate("create");
  return VAVO_ERROR::SE_NO_ERROR;
}

BaseTransfer* VavoManager::AddFolderFromLink(std::string_view link, VAVO_ERROR* error, bool force,
                                             std::string path, bool /*folder_flag*/, bool link_option) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!user_identity_) {
    *error = CountFolderRefusal(VAVO_ERROR::SE_SM_NO_IDENTITY);
    return nullptr;
  }
  return AddFolderFromParsedLink(FolderLink::Parse(link), error, force, std::move(path), link_option);
}

BaseTransfer* VavoManager::AddFolderFromParsedLink(const FolderLink& link, VAVO_ERROR* error, bool force,
                                                   std::string path, bool link_option) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!user_identity_) {
    *error = CountFolderRefusal(VAVO_ERROR::SE_SM_NO_IDENTITY);
    return nullptr;
  }
  if (!link.IsValid()) {
    // A link understood but naming no kind (type 0) carries no error code of
    // its own; the caller must still see a failure.
    *error = CountFolderRefusal(link.error != 0 ? static_cast<VAVO_ERROR>(link.error)
                                                : VAVO_ERROR::SE_SL_INVALID_LINK);
    return nullptr;
  }
  ScheduleSaveState();
  const std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(link.secret);
  if (!key) {
    *error = CountFolderRefusal(VAVO_ERROR::SE_SL_INVALID_LINK);
    return nullptr;
  }
  // A link of a folder the owner's devices share is that folder: the
  // my-devices folder makes it, under the listed id.
  if (VavoMasterFolder* master = master_folder_controller_->GetMasterFolder()) {
    if (const VavoMasterFolder::FolderInfo* info = master->FindFolderInfoByShareId(key->GetKeyId())) {
      *error = VAVO_ERROR::SE_NO_ERROR;
      VavoFolder* added = master->AddFolder(info->GetId(), false, error, path, force, false);
      if (!added && *error == VAVO_ERROR::SE_NO_ERROR) *error = VAVO_ERROR::SE_UNKNOWN_ERROR;
      return added;
    }
  }

  if (path.empty()) {
    // The link's proposal, which lies outside any directory root the link
    // maker had in mind: it must pass the root's rules like a typed path.
    path = link.default_path;
    if (!GetDefaultFolderPath(true).empty() && !ValidateFolderPath(path, FolderPathPurpose::kCreate)) {
      *error = CountFolderRefusal(VAVO_ERROR::SE_FS_RESTRICTED_AREA);
      return nullptr;
    }
  }
  const bool existed = DirectoryExists(path.c_str());
  // An existing directory is named by where it leads from here on; a new one
  // keeps the path as asked until the folder has made it.
  const FolderLocation location = MakeFolderLocation(path, false);
  if (existed) path = location.GetPath();
  for (const BaseTransfer* folder : sync_folders_) {
    if ((!link.key_id.empty() && folder->HasShareId(link.key_id)) || folder->HasShareId(key->GetKeyId()) ||
        (existed && folder->GetPath() == path)) {
      *error = CountFolderRefusal(VAVO_ERROR::SE_SM_DUPLICATE_FOLDER);
      return nullptr;
    }
  }

  std::shared_ptr<BaseTransfer> folder = CreateFolderObject(kSyncFolderKind);
  if (!folder) {
    *error = CountFolderRefusal(VAVO_ERROR::SE_SM_NOT_INITIALIZED);
    return nullptr;
  }
  folder->InitFromLink(location, path, link, force, link_option || link.type == kPlainFolderLinkType);
  const VAVO_ERROR code = folder->GetFolderState()->GetLastErrorCode();
  if (code != VAVO_ERROR::SE_NO_ERROR) {
    *error = code;
    // Only what this attempt made goes.
    if (!existed && DirectoryExists(path.c_str())) RemoveDirectoryTree(path.c_str());
    return nullptr;
  }
  RegisterVavoFolder(folder);
  if (system_resources_ && system_resources_->GetDiskFreeForPath(path) < link.size_bytes)
    GetCoreListenerList().Notify(&VavoCoreListener::OnFolderLowDiskSpace, folder.get());
  *error = VAVO_ERROR::SE_NO_ERROR;
  return folder.get();
}

std::shared_ptr<BaseTransfer> VavoManager::CreateFolderObject(int32_t kind) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!IsFolderKind(kind) || !folder_object_maker_) return nullptr;
  return folder_object_maker_(kind, *run_context_);
}

BaseTransfer* VavoManager::CreateTransferJob(int32_t type, std::shared_ptr<FolderKey> key, std::string_view name,
                                             VAVO_ERROR* error) {
  CoreLock lock;
  const std::optional<TransferJobType> kind = ParseSavedJobType(type);
  std::vector<CoreListenerEntry> listeners;
  GetCoreListenerList().NotifyEach([&listeners](const CoreListenerEntry& entry) { listeners.push_back(entry); });
  std::shared_ptr<TransferJob> job =
      kind ? TransferJob::Create(*run_context_, *kind, std::move(key), disk_io_, name, nullptr, listeners) : nullptr;
  if (!job) {
    *error = VAVO_ERROR::SE_SM_NOT_INITIALIZED;
    return nullptr;
  }
  // A job whose initialisation found its location unusable says why; it is
  // dropped.
  const VAVO_ERROR code = job->GetFolderState()->GetLastErrorCode();
  if (code != VAVO_ERROR::SE_NO_ERROR) {
    *error = code;
    return nullptr;
  }
  BaseTransfer* added = job.get();
  RegisterTransferJob(std::move(job));
  *error = VAVO_ERROR::SE_NO_ERROR;
  return added;
}

BaseTransfer* VavoManager::ShareFiles(std::span<const std::string> paths, VAVO_ERROR* error) {
  CoreLock lock;
  const std::optional<std::string> secret = VavoSecret::GenerateReadWrite();
  std::shared_ptr<FolderKey> key = secret ? UnmanagedFolderKey::Create(*secret) : nullptr;
  if (!key) {
    *error = VAVO_ERROR::SE_SM_NOT_INITIALIZED;
    return nullptr;
  }
  auto* job = static_cast<TransferJob*>(
      CreateTransferJob(static_cast<int32_t>(TransferJobType::kMasterShareFiles), std::move(key), "", error));
  if (!job) return nullptr;
  for (const std::string& path : paths) job->AddPath(path, TransferJob::TreePathFor(path));
  job->BeginJob();
  return job;
}

BaseTransfer* VavoManager::CreateShareFilesJobFromLink(std::string_view link_text, std::string_view destination,
                                                       VAVO_ERROR* error) {
  ZUZA_DCHECK_CORE_LOCKED();
  *error = VAVO_ERROR::SE_NO_ERROR;
  const FolderLink link = FolderLink::Parse(link_text);
  if (!link.IsValid()) {
    *error = link.error != 0 ? static_cast<VAVO_ERROR>(link.error) : VAVO_ERROR::SE_SL_INVALID_LINK;
    return nullptr;
  }
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create(link.secret);
  if (!key) {
    *error = VAVO_ERROR::SE_SL_INVALID_LINK;
    return nullptr;
  }
  if (FindTransferByShareId(key->GetKeyId())) {
    *error = VAVO_ERROR::SE_SM_DUPLICATE_FOLDER;
    return nullptr;
  }
  auto* job = static_cast<TransferJob*>(CreateTransferJob(static_cast<int32_t>(TransferJobType::kSlaveShareFiles),
                                                          std::move(key), destination, error));
  if (!job) return nullptr;
  job->SetUiName(link.name);
  job->SetExpirationTime(link.ttl);
  return job;
}

VavoMasterFolder* VavoManager::GetMasterFolder() const { return master_folder_controller_->GetMasterFolder(); }

VAVO_ERROR VavoManager::CountFolderRefusal(VAVO_ERROR code) {
  GetStat().CountFolderRefusal(code);
  return code;
}

std::optional<uint32_t> VavoManager::GetMyDevicesCount() const {
  const VavoMasterFolder* master = GetMasterFolder();
  if (!master) return std::nullopt;
  return static_cast<uint32_t>(master->GetDeviceList().size());
}

bool VavoManager::HasFolder(const BaseTransfer* folder) const {
  ZUZA_DCHECK_CORE_LOCKED();
  return std::find(sync_folders_.begin(), sync_folders_.end(), folder) != sync_folders_.end();
}

}  // namespace zuza
