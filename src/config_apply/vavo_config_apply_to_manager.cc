// Applying a read vavo.conf to the core manager: its folder path rules and
// global settings store, the device name, and the folders the file lists.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/vavo_trash_folder.h"
#include "base/log.h"
#include "base/string.h"
#include "config/vavo_config.h"
#include "config_apply/config_target.h"
#include "config_apply/vavo_config_applier.h"
#include "core/core_lock.h"
#include "discovery/discovery_settings.h"
#include "discovery/known_hosts.h"
#include "files/path_creation.h"
#include "files/path_lookup.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/vavo_secret.h"
#include "platform/path_macros.h"
#include "platform/util_posix.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_create_params.h"

namespace zuza {

namespace {

constexpr uint32_t kDirectoryRootLog = 0x80008000;

// The share id of each record's secret, in record order; none for a text that
// is no secret (its folder cannot be added, and it matches no folder). The
// text is trimmed as the manager trims it when it adds the folder.
std::vector<std::optional<ByteVector>> RecordShareIds(const std::vector<VavoConfig::SharedFolder>& records) {
  std::vector<std::optional<ByteVector>> ids;
  ids.reserve(records.size());
  for (const VavoConfig::SharedFolder& record : records) {
    const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(TrimWhitespace(record.secret));
    if (secret && !secret->GetShareId().empty()) {
      ids.emplace_back(secret->GetShareId());
    } else {
      ids.emplace_back();
    }
  }
  return ids;
}

bool Matches(const BaseTransfer& folder, const std::optional<ByteVector>& share_id) {
  return share_id && folder.HasShareId(*share_id);
}

// A folder of the record's secret at the record's path: the folder the
// record names is there already, loaded from the saved state at a start or
// kept since the last reading of the file at a reload. Asking for it again
// would only be refused as a duplicate.
bool IsAlreadyThere(const VavoConfig::SharedFolder& record, const std::optional<ByteVector>& share_id,
                    const std::vector<BaseTransfer*>& folders) {
  if (!share_id) return false;
  const std::string path = CanonicalizePath(record.dir);
  for (const BaseTransfer* folder : folders) {
    if (Matches(*folder, share_id) && folder->GetPath() == path) return true;
  }
  return false;
}

// A refusal for a folder that is not empty is answered by asking again with
// force: the file names a folder that is meant to be synchronised as it is.
void AddListedFolder(const VavoConfig::SharedFolder& record, ConfigTarget& manager) {
  FolderCreateParams params;
  params.path = record.dir;
  params.secret = record.secret;
  params.selective_sync = record.selective_vavo;
  VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
  manager.AddFolder(params, &error);
  if (error == VAVO_ERROR::SE_FS_FOLDER_NOT_EMPTY || error == VAVO_ERROR::SE_FS_RO_FOLDER_NOT_EMPTY) {
    params.force = true;
    manager.AddFolder(params, &error);
  }
  if (error != VAVO_ERROR::SE_NO_ERROR) {
    LogMaskedStrict(kLogCore | kLogVerbose, "Error while adding folder %s: %s", record.dir.c_str(),
                    GetVavoErrorText(error).c_str());
  }
}

void ApplyFolderSwitches(const VavoConfig::SharedFolder& record, BaseTransfer& folder) {
  folder.GetDiscoverySettings().SetSearchLan(record.search_lan);
  // A read-only value is logged by the store and left.
  const std::shared_ptr<TransferSettings>& settings = folder.GetSettings();
  settings->SetByIndex<bool>(kFolderDefaultsUseRelay, record.use_relay_server);
  settings->SetByIndex<bool>(kFolderDefaultsUseTracker, record.use_tracker);
  // The folder's own copy of the trash switch, for a folder without a files
  // controller, comes with the folder's trash option (ApplyDeleteToTrash).
  if (const std::shared_ptr<VavoFilesController>& controller = folder.GetFilesController()) {
    if (VavoTrashFolder* trash = controller->GetArchive()) trash->SetEnabled(record.use_vavo_trash);
    controller->SetOverwriteChanges(record.overwrite_changes);
  }
  folder.GetKnownHosts().SetFromConfigList(record.known_hosts);
}

}  // namespace

void VavoConfigApplier::ApplyToManager(bool first_run, ConfigTarget& manager) const {
  if (!config_.directory_root.empty() || first_run) {
    const std::string expanded = ExpandPathMacros(config_.directory_root, {});
    std::string root;
    if (!expanded.empty()) {
      const std::string canonical = GetCanonicalPath(expanded).value_or(expanded);
      // A failure shows in the manager's refusal of a path that is no
      // directory.
      CreateDirectoryTree(canonical);
      root = CanonicalizePath(canonical);
    }
    if (!manager.SetDirectoryRoot(root)) {
      LogMaskedStrict(kDirectoryRootLog,
                      "Specified the invalid directory root \"%s\". The process hasn't permissions to access "
                      "this folder.",
                      root.c_str());
      return;
    }
  }
  if (config_.policy_given || first_run)
    manager.SetDirectoryRootPolicy(config_.policy_given ? config_.directory_root_policy : 0);
  if (!config_.dir_whitelist.empty() || first_run) manager.SetPermittedLocations(config_.dir_whitelist);
  // Root store (every setting), the file's values, then the manager's own.
  manager.ReplaceGlobalSettings(MakeChildSettings(config_.file_settings));
}

void VavoConfigApplier::ApplyFolders(bool set_device_name, ConfigTarget& manager) const {
  if (set_device_name && !config_.device_name.empty()) manager.SetDeviceName(config_.device_name);
  if (config_.shared_folders.empty()) return;
  const std::vector<std::optional<ByteVector>> share_ids = RecordShareIds(config_.shared_folders);

  // Held throughout: the folder list must not change between the removals,
  // the additions and the settings below but by these steps.
  CoreLock lock;
  const std::vector<BaseTransfer*>& folders = manager.GetSyncFolders();
  // By index from the end: a removal shortens the list, and its listeners may
  // remove further folders.
  for (size_t i = folders.size(); i-- > 0;) {
    if (i >= folders.size()) continue;
    BaseTransfer* folder = folders[i];
    bool listed = false;
    for (const std::optional<ByteVector>& share_id : share_ids) {
      if (Matches(*folder, share_id)) {
        listed = true;
        break;
      }
    }
    if (!listed && !folder->IsHidden()) manager.RemoveFolder(folder);
  }

  for (size_t r = 0; r < config_.shared_folders.size(); ++r) {
    if (!IsAlreadyThere(config_.shared_folders[r], share_ids[r], folders)) {
      AddListedFolder(config_.shared_folders[r], manager);
    }
  }

  for (size_t i = folders.size(); i-- > 0;) {
    if (i >= folders.size()) continue;
    BaseTransfer* folder = folders[i];
    for (size_t r = 0; r < config_.shared_folders.size(); ++r) {
      if (Matches(*folder, share_ids[r])) ApplyFolderSwitches(config_.shared_folders[r], *folder);
    }
  }
}

void VavoConfigApplier::OnStateLoaded() {
  if (ConfigTarget* manager = GetConfigTarget()) ApplyFolders(!config_.file_path.empty(), *manager);
}

}  // namespace zuza
