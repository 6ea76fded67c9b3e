// The daemon's actions that create, locate and remove synchronised folders,
// offer and make the folders of the owner's my-devices list that this
// device does not hold, and describe or make folder secrets. The folders
// themselves are the manager's, the list the my-devices folder's; these
// actions check the request, take the core lock and hand it over. Failures
// of the manager or the file system come back with status 200 as a
// VAVO_ERROR code under "error" and its text under "message".

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/string.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "files/file_names.h"
#include "files/file_ops.h"
#include "identity/folder_key.h"
#include "identity/managed_folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/vavo_master_folder.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/vavo_error.h"
#include "statistics/stat.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_create_params.h"
#include "transfer/transfer_host.h"
#include "transfer/vavo_folder.h"
#include "webui/core_action.h"
#include "webui/folder_description.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

// The owner's folder list's record of the folder id the parameter holds,
// unless it was removed from all devices; none for an id that does not
// read as a number, or 0, and while there is no my-devices folder.
const VavoMasterFolder::FolderInfo* FindListedFolderByIdParam(const VavoManager& manager,
                                                              const BencodedDict& params, const char* name) {
  uint64_t id = 0;
  const char* text = params.GetStringPtr(name);
  if (!text || StrToUInt64(text, &id) != 0 || id == 0) return nullptr;
  return manager.GetMasterFolderController().FindFolderInfo(id);
}

// Suggested folder paths are numbered below this.
constexpr int kMaxSuggestedPathCounter = 1000000;

// What a folder made from an origin folder may do there ("permissions").
enum class OriginPermission : uint64_t { kReadOnly = 2, kReadWrite = 3, kEncrypted = 5 };

// The key of a folder made from the origin's key with the permission; a
// refusal's text when none may be made.
struct DerivedKey {
  std::shared_ptr<FolderKey> key;
  const char* refusal;
};

DerivedKey Granted(std::shared_ptr<FolderKey> key) {
  return DerivedKey{std::move(key), nullptr};
}

DerivedKey Refused(const char* refusal) {
  return DerivedKey{nullptr, refusal};
}

DerivedKey DeriveManagedKey(const ManagedFolderKey& origin, OriginPermission permission) {
  if (permission == OriginPermission::kEncrypted) return Refused("Encryption is not supported for managed folders");
  std::shared_ptr<FolderKey> clone = origin.Clone();
  auto* managed = dynamic_cast<ManagedFolderKey*>(clone.get());
  if (!managed) return Refused("Unsupported key");
  if (permission == OriginPermission::kReadWrite) {
    if (!managed->IsReadWrite()) return Refused("Origin folder doesn't have RW permissions");
  } else {
    managed->SetForceReadOnly(true);
  }
  return Granted(std::move(clone));
}

DerivedKey DeriveSecretKey(const FolderKey& origin, const VavoSecret& secret, OriginPermission permission) {
  std::shared_ptr<FolderKey> key;
  switch (permission) {
    case OriginPermission::kReadWrite:
      key = origin.Clone();
      if (!key || !key->IsReadWrite()) return Refused("Origin folder doesn't have RW permissions");
      break;
    case OriginPermission::kEncrypted:
      if (secret.SupportsEncryption()) key = UnmanagedFolderKey::Create(secret.GetEncryptionText());
      if (!key) return Refused("Folder doesn't support encrypted peers");
      break;
    case OriginPermission::kReadOnly:
      if (secret.GetType() == SecretType::kReadWrite) {
        key = UnmanagedFolderKey::Create(secret.GetReadOnlyText());
      } else if (secret.GetType() == SecretType::kReadOnly) {
        key = origin.Clone();
      }
      if (!key) return Refused("Can't get RO secret of origin folder");
      break;
  }
  return Granted(std::move(key));
}

DerivedKey DeriveOriginKey(const FolderKey* origin, OriginPermission permission) {
  if (!origin || origin->GetKeyId().empty()) return Refused("Origin folder doesn't have a key");
  if (permission == OriginPermission::kReadWrite && !origin->IsReadWrite())
    return Refused("Can't get RW key from RO folder");
  if (const auto* managed = dynamic_cast<const ManagedFolderKey*>(origin)) return DeriveManagedKey(*managed, permission);
  if (const std::shared_ptr<VavoSecret> secret = origin->GetSecret())
    return DeriveSecretKey(*origin, *secret, permission);
  return Refused("Unsupported key");
}

// "permissions": 2 when absent; otherwise a number that is 2, 3 or 5.
std::optional<OriginPermission> ReadOriginPermission(const BencodedDict& params) {
  const char* text = params.GetStringPtr("permissions");
  if (!text) return OriginPermission::kReadOnly;
  uint64_t value = 0;
  if (StrToUInt64(text, &value) != 0) return std::nullopt;
  switch (static_cast<OriginPermission>(value)) {
    case OriginPermission::kReadOnly:
    case OriginPermission::kReadWrite:
    case OriginPermission::kEncrypted:
      return static_cast<OriginPermission>(value);
  }
  return std::nullopt;
}

// A new directory of this name in the temporary directory, made 0700, or an
// existing one that is a directory of the running user (not a link). None
// for a name that is not exactly one path component.
std::optional<std::string> MakeTempFolder(const std::string& name) {
  if (!IsSafePathComponent(name)) return std::nullopt;
  std::string path = VavoPlatformAPI::GetTempPath();
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  if (mkdir(path.c_str(), 0700) != 0) {
    if (errno != EEXIST) return std::nullopt;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return std::nullopt;
  }
  return path;
}

}  // namespace

std::optional<std::string> SuggestFolderPath(const VavoManager& manager, std::string_view name,
                                             VAVO_ERROR* error) {
  const std::string base =
      manager.GetMasterFolderController().GetFoldersStoragePath() + "/" + std::string(name);
  std::string candidate = base;
  // Only a directory of the name makes it skip: a file there is left to
  // the path check.
  for (int counter = 1; DirectoryExists(candidate.c_str()); ++counter) {
    if (counter == kMaxSuggestedPathCounter) {
      *error = VAVO_ERROR::SE_FS_FOLDER_EXISTS;
      return std::nullopt;
    }
    candidate = base + " (" + std::to_string(counter) + ")";
  }
  if (!manager.ValidateFolderPath(candidate, FolderPathPurpose::kCreate)) {
    *error = VAVO_ERROR::SE_FS_RESTRICTED_AREA;
    return std::nullopt;
  }
  return candidate;
}

VAVO_ERROR CheckStoragePathFromUser(const VavoManager& manager, const std::string& path, std::string* normalized) {
  // An empty text would name the working directory; a NUL would cut the
  // path that is checked short of the one that is stored.
  if (path.empty() || path.find('\0') != std::string::npos) return VAVO_ERROR::SE_FS_NO_FOLDER;
  const FolderLocation location = manager.MakeMoveLocation(path);
  if (const VAVO_ERROR code = CheckFolderPath(location); code != VAVO_ERROR::SE_NO_ERROR) return code;
  *normalized = location.GetTarget();
  return VAVO_ERROR::SE_NO_ERROR;
}

VAVO_ERROR SetFoldersStoragePathFromUser(const VavoManager& manager, const std::string& path,
                                         std::string* stored) {
  if (const VAVO_ERROR code = CheckStoragePathFromUser(manager, path, stored); code != VAVO_ERROR::SE_NO_ERROR)
    return code;
  return manager.GetMasterFolderController().SetFoldersStoragePath(*stored)
             ? VAVO_ERROR::SE_NO_ERROR
             : VAVO_ERROR::SE_FS_NO_PERMISSIONS;
}

std::optional<BencodedDict> CheckStoragePathSettings(const VavoManager& manager, const BencodedDict& params) {
  BencodedDict checked = params;
  for (const char* name : {"folders_storage_path", "files_default_path"}) {
    if (!params.Find(name)) continue;
    size_t length = 0;
    const char* text = params.GetStringPtr(name, &length);
    std::string normalized;
    if (!text || CheckStoragePathFromUser(manager, std::string(text, length), &normalized) != VAVO_ERROR::SE_NO_ERROR)
      return std::nullopt;
    checked.Remove(name);
    checked.SetStringObj(name, normalized);
  }
  return checked;
}

VAVO_ERROR RemoveFolderDirectory(const std::string& path) {
  if (RemoveDirectoryTree(path.c_str())) return VAVO_ERROR::SE_NO_ERROR;
  const int error = errno;
  LogLine("Can't remove folder %s:  %d %S", path.c_str(), error, strerror(error));
  return DirectoryExists(path.c_str()) ? VAVO_ERROR::SE_FS_FOLDER_NOT_EMPTY : VAVO_ERROR::SE_FS_NO_FOLDER;
}

unsigned VavoJSApi::ApiAddSyncFolder(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  if (!params.GetStringPtr("path")) return Fail(result, "'path' parameter is required");
  const char* secret = params.GetStringPtr("secret");
  const std::string secret_text = secret ? params.GetString("secret") : std::string();
  const bool encrypted = FlagParam(params, "encrypted");
  FolderCreateParams request;
  request.path = params.GetString("path");
  request.force = FlagParam(params, "force");
  request.selective_sync = FlagParam(params, "selectivesync");

  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  if (!params.GetStringPtr("origin_id")) {
    request.secret_with_prefix_d = encrypted;
    request.link_option = FlagParam(params, "archive");
    if (secret_text.starts_with("http")) {
      request.link = secret_text;
    } else {
      request.secret = secret_text;
      request.generate_secret = !secret;
    }
  } else {
    BaseTransfer* origin = FindFolderByIdParam(params, "origin_id");
    if (!origin) return Fail(result, "Can't find folder by origin_id");
    const std::optional<OriginPermission> permission = ReadOriginPermission(params);
    if (!permission)
      return Fail(result,
                  "'permissions' parameter is invalid (must be 2 for read only, 3 for read/write or 5 for encrypted)");
    DerivedKey derived = DeriveOriginKey(origin->GetKey().get(), *permission);
    if (!derived.key) return Fail(result, derived.refusal);
    // A key that may not change the folder gets the read-only files
    // controller, as a read-only secret does.
    if (!derived.key->CanWrite()) request.mode = 1;
    request.key = std::move(derived.key);
    request.origin_folder = origin;
  }

  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  BaseTransfer* folder = manager->AddFolder(std::move(request), &code);
  BencodedDict* value = result.AddDict("value");
  value->SetText("path", params.GetString("path"));
  if (secret) value->SetText("secret", secret_text);
  if (!folder) {
    WriteVavoError(*value, code);
    if (params.GetStringPtr("encrypted")) value->SetBool("canencrypt", encrypted);
    return kOk;
  }
  value->SetText("folderid", std::to_string(folder->GetId()));
  // A link given as the secret stays what "secret" shows.
  if (const std::shared_ptr<FolderKey>& key = folder->GetKey()) AddKeySecretDescription(*key, *value);
  return kOk;
}

unsigned VavoJSApi::ApiGetSuggestedPath(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  if (!params.GetStringPtr("foldername")) return Fail(result, "'foldername' parameter is required");
  // The name is joined under the folders storage path: it must name a
  // directory there, not lead elsewhere.
  const std::string name = params.GetString("foldername");
  if (!IsSafePathComponent(name)) return Fail(result, "'foldername' parameter is invalid");
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  const std::optional<std::string> path = SuggestFolderPath(*manager, name, &code);
  if (!path) {
    WriteVavoError(result, code);
    return kOk;
  }
  result.SetText("path", *path);
  result.SetInt64("available_space", GetFreeDiskSpaceNear(path->c_str()).value_or(0));
  return kOk;
}

unsigned VavoJSApi::ApiCreateTempFolder(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  if (!params.GetStringPtr("name")) return Fail(result, "'name' parameter is required");
  const std::optional<std::string> path = MakeTempFolder(params.GetString("name"));
  if (!path) return Fail(result, "Unable to create a temporary folder");
  result.SetText("value", *path);
  return kOk;
}

unsigned VavoJSApi::ApiGetDisconnectedFolders(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  const MasterFolderController& controller = manager->GetMasterFolderController();
  if (!controller.GetMasterFolder()) return Fail(result, kMasterFolderNotPresent);
  BencodedList* list = result.AddList("value");
  for (const VavoMasterFolder::FolderInfo* info : controller.GetDisconnectedFolderInfos()) {
    BencodedDict* entry = list->AddDict();
    entry->SetText("folderid", std::to_string(info->GetId()));
    entry->SetText("name", info->GetName());
    if (const std::shared_ptr<FolderKey>& key = info->GetKey()) AddKeySecretDescription(*key, *entry);
  }
  return kOk;
}

unsigned VavoJSApi::ApiAddDisconnectedFolder(const BencodedDict& params, BencodedDict& result,
                                             VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  MasterFolderController& controller = manager->GetMasterFolderController();
  VavoMasterFolder* master = controller.GetMasterFolder();
  if (!master) return Fail(result, kMasterFolderNotPresent);
  uint64_t folder_id = 0;
  if (const char* text = params.GetStringPtr("folderid"); text && *text && StrToUInt64(text, &folder_id) != 0)
    return Fail(result, "'folderid' parameter must be a number");
  if (!controller.FindFolderInfo(folder_id)) return Fail(result, "can't find folder by folderid");
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  const VavoFolder* folder =
      master->AddFolder(folder_id, FlagParam(params, "selectivesync"), &code, params.GetString("path"),
                        FlagParam(params, "force"), FlagParam(params, "archive"));
  BencodedDict* value = result.AddDict("value");
  if (folder) {
    value->SetText("path", folder->GetPath());
    manager->GetUsageEvents().AddEvent("vavoMD", "dFolderAdded", {});
  }
  if (code != VAVO_ERROR::SE_NO_ERROR) WriteVavoError(*value, code);
  return kOk;
}

unsigned VavoJSApi::ApiGetFoldersStoragePath(const BencodedDict&, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  const std::string path = manager->GetMasterFolderController().GetFoldersStoragePath();
  result.SetText("value", path);
  result.SetInt64("available_space", GetFreeDiskSpaceNear(path.c_str()).value_or(0));
  return kOk;
}

unsigned VavoJSApi::ApiSetFoldersStoragePath(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  if (!params.GetStringPtr("path")) return Fail(result, "path is needed");
  const std::string path = params.GetString("path");
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  std::string stored;
  if (const VAVO_ERROR code = SetFoldersStoragePathFromUser(*manager, path, &stored);
      code != VAVO_ERROR::SE_NO_ERROR) {
    WriteVavoError(result, code);
    return kOk;
  }
  result.SetText("path", stored);
  return kOk;
}

unsigned VavoJSApi::ApiUpdatePath(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  auto* folder = core.Require(dynamic_cast<VavoFolder*>(FindFolderByIdParam(params, "folderid")), "can't find folder by folderid");
  if (!folder) return kFailed;
  const char* text = params.GetStringPtr("newpath");
  // Nothing but blanks names no place: an empty path would be the working
  // directory, which the folder path rules let through while no directory
  // root is set.
  const std::string path = text ? TrimWhitespace(text) : std::string();
  if (path.empty()) return Fail(result, "'newpath' parameter is required");
  const VAVO_ERROR code = folder->SetPath(core.Manager()->MakeMoveLocation(path), FlagParam(params, "force"));
  result.SetInt("value", static_cast<int32_t>(code));
  return kOk;
}

unsigned VavoJSApi::ApiRemoveFolder(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  CoreAction core(*this, result);
  VavoManager* manager = core.Manager();
  if (!manager) return kFailed;
  BaseTransfer* folder = FindFolderByIdParam(params, "folderid");
  if (!folder) {
    const VavoMasterFolder::FolderInfo* listed = FindListedFolderByIdParam(*manager, params, "folderid");
    if (!listed) return Fail(result, "'folder' parameter is required and must be valid");
    // A folder of the owner's list that this device does not hold has no
    // copy here to remove: removing it takes it off the list, and so off
    // every device, whatever "fromalldevices" says.
    LogLine("Disconnected folder '%S' removed from folder list and all other devices.",
            listed->GetName().c_str());
    const uint64_t folder_id = listed->GetId();
    manager->GetMasterFolderController().GetMasterFolder()->RemoveFolderFromAllDevices(folder_id, false);
    return kOk;
  }
  const bool from_all_devices = FlagParam(params, "fromalldevices");
  const std::vector<std::string> paths = manager->RemoveFolderWithCopies(folder, from_all_devices, false);
  for (const std::string& path : paths) {
    LogLine("Folder being removed from %s and the files at '%S' are being preserved.",
            from_all_devices ? "all devices" : "this device", path.c_str());
  }
  std::lock_guard<std::mutex> registry(RegistryMutex());
  removed_folder_paths_.insert(removed_folder_paths_.end(), paths.begin(), paths.end());
  return kOk;
}

unsigned VavoJSApi::ApiSecret(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  std::string text;
  if (params.GetStringPtr("secret")) {
    text = params.GetString("secret");
    if (text.empty()) return Fail(result, "Invalid 'secret' parameter");
  } else {
    uint64_t type = 0;
    if (const char* given = params.GetStringPtr("type"); given && (StrToUInt64(given, &type) != 0 || type > 1))
      return Fail(result, "'type' parameter must be 0 or 1");
    const std::optional<std::string> made =
        type == 1 ? VavoSecret::GenerateWithPrefixD() : VavoSecret::GenerateReadWrite();
    if (!made || made->empty()) return Fail(result, "Unable to generate a secret key");
    text = *made;
  }
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(text);
  if (!secret || !secret->IsValid()) return Fail(result, "'Invalid secret key");
  AddSecretDescription(*secret, *result.AddDict("value"));
  return kOk;
}

unsigned VavoJSApi::ApiDeletePath(const BencodedDict& params, BencodedDict& result, VavoApiActionSource) {
  if (!params.GetStringPtr("path")) return Fail(result, "'path' parameter is required");
  const std::string path = params.GetString("path");
  LogLine("Deleting folder by path '%s'", path.c_str());
  bool removed_here = false;
  {
    // A folder added again at a removed folder's path is not deleted with it.
    CoreLock lock;
    VavoManager* manager = GetVavoManager();
    std::lock_guard<std::mutex> registry(RegistryMutex());
    removed_here = std::find(removed_folder_paths_.begin(), removed_folder_paths_.end(), path) !=
                       removed_folder_paths_.end() &&
                   !(manager && manager->FindFolderByPath(path));
  }
  if (!removed_here) {
    result.SetBool("value", false);
    return kOk;
  }
  const VAVO_ERROR code = RemoveFolderDirectory(path);
  if (code != VAVO_ERROR::SE_NO_ERROR) WriteVavoError(result, code);
  result.SetBool("value", code == VAVO_ERROR::SE_NO_ERROR);
  return kOk;
}

}  // namespace zuza
