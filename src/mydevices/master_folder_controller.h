#pragma once
// MasterFolderController: the device's side of its owner's my-devices
// folder, the folder through which an owner's devices share their folder
// list and settings. This build has no my-devices folder: the
// controller holds none and can neither make nor join one. It keeps the
// user's two choices that outlive any such folder: the default sync level
// of folders other devices add (the settings "md_auto_add_folders" and
// "is_aod") and the folders storage path, where folders joined from links
// are created.
//
// Threads: the core message thread, under the core lock; the storage path
// calls take the settings' own lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "mydevices/vavo_master_folder.h"
#include "platform/vavo_error.h"

namespace zuza {

class UserIdentity;

class MasterFolderController {
 public:
  // The user identity the device has at the time of the call; none while
  // it has none. Its owner outlives the controller.
  using IdentitySource = std::function<std::shared_ptr<UserIdentity>()>;

  explicit MasterFolderController(IdentitySource identity);
  MasterFolderController(const MasterFolderController&) = delete;
  MasterFolderController& operator=(const MasterFolderController&) = delete;

  // The my-devices folder, none until this device joins its owner's devices.
  VavoMasterFolder* GetMasterFolder() const { return nullptr; }
  // Whether the folder of that id is the my-devices folder: never while
  // there is none.
  bool IsMasterFolder(uint64_t /*folder_id*/) const { return false; }
  // The my-devices folder's record of the folder of that id, unless it is
  // marked removed; none while there is no my-devices folder. The record
  // belongs to the folder list: valid under the core lock until the list
  // changes.
  const VavoMasterFolder::FolderInfo* FindFolderInfo(uint64_t /*folder_id*/) const { return nullptr; }

  // Joins the my-devices folder of a secret, or makes a new one with a
  // fresh secret for the empty text; the two periods (seconds) pace the new
  // folder while it connects. A new folder needs the user identity
  // (SE_SM_NO_IDENTITY without one); past that this build, which holds no
  // my-devices folder, answers SE_SM_NOT_INITIALIZED.
  VAVO_ERROR SetSecret(std::string_view secret, int32_t first_period, int32_t second_period);
  // Both periods the user interfaces and the HTTP API pass.
  static constexpr int32_t kConnectPeriod = 60;
  // Leaves the my-devices folder; SE_FS_NO_FOLDER while there is none.
  VAVO_ERROR DisconnectMasterFolder(bool force, bool keep_identity);

  // The default sync level of folders that other devices add: 0 not
  // added, 1 added with selective sync, 2 added in full; -1 while there is
  // no ready my-devices folder.
  int32_t GetDefaultVavoLevel() const;
  // Stores level 0, 1 or 2 in the settings and saves them; true, with
  // nothing stored, for the current level (-1 too while that is current).
  // Any other level is refused (an assertion is logged, the settings are
  // saved unchanged): false. Without a my-devices folder the stored level
  // shows once there is one.
  bool SetDefaultVavoLevel(int32_t level);

  // The folders_storage_path setting, or HOME followed by the product
  // folder name while that is empty.
  std::string GetFoldersStoragePath() const;
  // Stores the path (saving the settings file) and creates the directory.
  // False when the directory could not be created.
  bool SetFoldersStoragePath(std::string_view path);

 private:
  const IdentitySource identity_;
};

}  // namespace zuza
