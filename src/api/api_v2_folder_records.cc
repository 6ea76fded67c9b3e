// The folder records of the REST API's version 2 (VavoDevApiV2::FillFolder,
// FillDisconnectedFolder, FillFolderActivity) and the removal step that the
// folder routes share (RemoveFolderAndFiles).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/api_folder_record.h"
#include "api/api_v2.h"
#include "api/api_v2_peer_routes.h"
#include "api/api_v2_user_routes.h"
#include "api/vavo_api.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "discovery/discovery_settings.h"
#include "discovery/known_hosts.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/file_ops.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/managed_folder_key.h"
#include "identity/vavo_secret.h"
#include "invites/slave_invite.h"
#include "manager/vavo_manager.h"
#include "mydevices/md_folder_info.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_size_stats.h"
#include "transfer/folder_state.h"
#include "transfer/vavo_folder.h"
#include "webui/folder_description.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

constexpr int32_t kSelectiveSyncLevel = 1;
constexpr int32_t kFullSyncLevel = 2;

const char* SecretKindName(SecretType type) {
  switch (type) {
    case SecretType::kInvalid:
      return "invalid";
    case SecretType::kReadWrite:
      return "read-write";
    case SecretType::kReadOnly:
      return "read-only";
    case SecretType::kInvite:
      return "invitation";
    case SecretType::kEncryption:
      return "encrypted";
  }
  return "unknown";
}

// The joining invite's state as "keyrequest" names it.
const char* KeyRequestStateName(int32_t state) {
  if (state <= SlaveInvite::kNotUsable) return "invalid";
  switch (state) {
    case SlaveInvite::kPending:
      return "pending";
    case SlaveInvite::kRejected:
      return "rejected";
    case SlaveInvite::kExpired:
      return "expired";
    case SlaveInvite::kApproved:
      return "approved";
    case SlaveInvite::kWaiting:
      return "connecting";
    default:
      return "unknown";
  }
}

// The secret's kind and texts, for a secret-based key only. With write
// access the secret itself is shown beside its read-only form; without it
// the secret is all there is to show.
void AddFolderSecretFields(const FolderKey* key, bool write_access, BencodedDict& out) {
  if (!key || key->IsManaged()) return;
  const std::shared_ptr<VavoSecret> secret = key->GetSecret();
  if (!secret) return;
  out.SetInt64("secrettype", static_cast<int64_t>(secret->GetType()));
  out.SetTextCStr("secrettypename", SecretKindName(secret->GetType()));
  const bool can_encrypt = secret->SupportsEncryption();
  out.SetBool("canencrypt", can_encrypt);
  if (write_access) {
    out.SetText("secretkey", secret->GetText());
    out.SetText("readonlysecret", secret->GetReadOnlyText());
  } else {
    out.SetText("readonlysecret", secret->GetText());
  }
  if (can_encrypt) out.SetText("encryptedsecret", secret->GetEncryptionText());
}

void AddSyncLevel(int32_t level, BencodedDict& out) {
  out.SetInt("synclevel", level);
  out.SetTextCStr("synclevelname", level == kSelectiveSyncLevel ? "selective sync"
                                   : level == kFullSyncLevel    ? "full sync"
                                                                : "disconnected");
}

// What the folder and activity records share besides the secret texts.
void AddIdentityAndState(const BaseTransfer& transfer, BencodedDict& out) {
  const std::shared_ptr<FolderKey>& key = transfer.GetKey();
  const std::string& path = transfer.GetPath();
  out.SetText("id", std::to_string(transfer.GetId()));
  out.SetText("shareid", key ? key->GetKeyIdHex() : std::string());
  out.SetText("name", path.substr(path.rfind('/') + 1));
  out.SetText("path", path);
  out.SetInt64("date_added", transfer.GetDateAdded());
  const auto* folder = dynamic_cast<const VavoFolder*>(&transfer);
  AddSyncLevel(folder && folder->IsSelective() ? kSelectiveSyncLevel : kFullSyncLevel, out);
  out.SetBool("iswritable", key && key->IsReadWrite());
  out.SetBool("ismanaged", key && key->IsManaged());
  const FolderState& state = *transfer.GetFolderState();
  out.SetBool("paused", state.IsPausedBy(FolderState::kAnyPauseReason));
  out.SetBool("stopped", state.IsStopped());
  WriteApiFolderErrors(transfer, *out.AddList("errors"));
}

}  // namespace

void VavoDevApiV2::FillFolder(BaseTransfer& folder, BencodedDict& out) {
  AddIdentityAndState(folder, out);
  const std::shared_ptr<FolderKey>& key = folder.GetKey();
  const bool writable = key && key->IsReadWrite();
  out.SetBool("deletetotrash", DeletesToTrash(folder));
  const TransferSettings& settings = *folder.GetSettings();
  out.SetBool("relay", ReportsRelay(folder));
  out.SetBool("usetracker", settings.Get<bool>(kFolderDefaultsUseTracker));
  out.SetBool("searchlan", folder.GetDiscoverySettings().GetSearchLan());
  out.SetBool("usehosts", folder.GetKnownHosts().GetUseKnownHosts());
  if (const std::shared_ptr<VavoFilesController>& files = folder.GetFilesController(); files && !writable) {
    const std::shared_ptr<FolderKey>& files_key = files->GetFolderKey();
    out.SetBool("override",
                settings.Get<bool>(kOverwriteChanges) && !(files_key && files_key->IsReadWrite()));
  }
  AddFolderSecretFields(key.get(), writable, out);
}

void VavoDevApiV2::FillDisconnectedFolder(const VavoMasterFolder::FolderInfo& entry, BencodedDict& out) {
  const FolderKey* key = entry.GetKey().get();
  out.SetText("id", std::to_string(entry.GetId()));
  out.SetText("name", entry.GetName());
  out.SetInt64("date_added", entry.GetCreateTime());
  AddSyncLevel(0, out);
  const bool managed = key && key->IsManaged();
  // Only a managed key that holds its access list tells what this device
  // may do without a folder of its own.
  const bool writable = managed && static_cast<const ManagedFolderKey*>(key)->GetACL() && key->IsReadWrite();
  out.SetBool("iswritable", writable);
  out.SetBool("ismanaged", managed);
  AddFolderSecretFields(key, writable, out);
}

void VavoDevApiV2::FillFolderActivity(VavoFolder& folder, BencodedDict& out) {
  AddIdentityAndState(folder, out);
  const std::shared_ptr<FolderKey>& key = folder.GetKey();
  const std::shared_ptr<VavoSecret> secret = key && !key->IsManaged() ? key->GetSecret() : nullptr;
  AddFolderSecretFields(key.get(), secret && secret->IsReadWrite(), out);
  const std::shared_ptr<VavoFilesController>& files = folder.GetFilesController();
  out.SetText("hash", files ? files->GetTree().GetTreeHash().ToString() : std::string());
  const FolderSizeCounter& size = folder.GetSizeStats().TotalFolderSize();
  out.SetInt64("files", size.GetFiles());
  out.SetInt64("size", static_cast<int64_t>(size.GetSize()));
  out.SetInt("error", static_cast<int32_t>(folder.GetFolderState()->GetLastErrorCode()));
  out.SetBool("indexing", files && IsIndexing(*files));
  // An invitation names a folder whose key has not come yet.
  out.SetBool("has_key", key && !(secret && secret->IsInvite()));
  out.SetText("status", folder.GetStatusMessage());
  AddTransferProgress(folder, out);
  out.SetInt64("last_modified", folder.GetLastModified());
  out.SetText("archive", folder.GetArchivePath());
  const VavoFilesController::FileCount archive =
      files ? files->GetArchiveStats() : VavoFilesController::FileCount{};
  out.SetInt64("archive_files", archive.count);
  out.SetInt64("archive_size", static_cast<int64_t>(archive.bytes));
  out.SetInt64("locked_files", files ? files->GetLockedEntries() : 0);
  FillListedPeers(folder, *out.AddList("peers"));
  WriteFolderUsers(folder, out);
  if (const std::shared_ptr<SlaveInvite>& request = folder.GetJoiningInvite()) {
    BencodedDict* record = out.AddDict("keyrequest");
    record->SetInt("status", request->GetState());
    record->SetTextCStr("statusname", KeyRequestStateName(request->GetState()));
  }
}

int32_t VavoDevApiV2::RemoveFolderAndFiles(BaseTransfer& folder, bool from_all_devices, bool delete_directory,
                                           BencodedDict& reply, bool force) {
  // The folder goes with the removal: what follows needs only its path.
  const std::string path = folder.GetPath();
  LogLine("Folder being removed from %s and the files at '%s' are being %s.",
          from_all_devices ? "all devices" : "this device", path.c_str(),
          delete_directory ? "removed" : "preserved");
  if (!GetVavoManager()->RemoveFolder(&folder, from_all_devices, /*delete_files=*/false) || !delete_directory)
    return 0;
  VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
  if (!DirectoryExists(path.c_str())) {
    if (!force) {
      SetApiVavoError(VAVO_ERROR::SE_FS_NO_FOLDER, reply);
      return 400;
    }
    error = VAVO_ERROR::SE_FS_NO_FOLDER;
  }
  if (const VAVO_ERROR removal = RemoveFolderDirectory(path); removal != VAVO_ERROR::SE_NO_ERROR)
    error = removal;
  if (force || error == VAVO_ERROR::SE_NO_ERROR) return 0;
  SetApiVavoError(error, reply);
  return 400;
}

}  // namespace zuza
