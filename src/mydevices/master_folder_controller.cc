#include "mydevices/master_folder_controller.h"

#include <string>
#include <utility>

#include "base/log.h"
#include "files/path_creation.h"
#include "settings/global_setting_helpers.h"

namespace zuza {

MasterFolderController::MasterFolderController(IdentitySource identity) : identity_(std::move(identity)) {}

VAVO_ERROR MasterFolderController::SetSecret(std::string_view secret, int32_t /*first_period*/,
                                             int32_t /*second_period*/) {
  if (secret.empty() && !identity_()) return VAVO_ERROR::SE_SM_NO_IDENTITY;
  return VAVO_ERROR::SE_SM_NOT_INITIALIZED;
}

VAVO_ERROR MasterFolderController::DisconnectMasterFolder(bool force, bool keep_identity) {
  LogLine("Master Folder Controller: disconnect master folder, force:%d, keep identity:%d", force ? 1 : 0,
          keep_identity ? 1 : 0);
  return VAVO_ERROR::SE_FS_NO_FOLDER;
}

int32_t MasterFolderController::GetDefaultVavoLevel() const { return -1; }

bool MasterFolderController::SetDefaultVavoLevel(int32_t) { return false; }

std::string MasterFolderController::GetFoldersStoragePath() const { return GetFoldersStoragePathOrDefault(); }

bool MasterFolderController::SetFoldersStoragePath(std::string_view path) {
  const std::string text(path);
  zuza::SetFoldersStoragePath(text.c_str());
  return CreateDirectoryTree(text);
}

}  // namespace zuza
