#include "mydevices/master_folder_controller.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "base/log.h"
#include "core/core_lock.h"
#include "files/path_creation.h"
#include "settings/global_setting_helpers.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"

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

int32_t MasterFolderController::GetDefaultVavoLevel() const {
  if (!GetMasterFolder()) return -1;
  if (!g_main_settings.md_auto_add_folders.load(std::memory_order_relaxed)) return 0;
  return g_main_settings.is_aod.load(std::memory_order_relaxed) ? 2 : 1;
}

bool MasterFolderController::SetDefaultVavoLevel(int32_t level) {
  if (level == GetDefaultVavoLevel()) return true;
  if (level < 0 || level > 2) {
    LogAssertFailed(__FILE__, __LINE__);
    SaveSettings();
    return false;
  }
  const uint8_t aod = level == 2 ? 1 : 0;
  const uint8_t auto_add = level == 0 ? 0 : 1;
  if (g_main_settings.is_aod.load(std::memory_order_relaxed) != aod) {
    CoreLock lock;
    g_main_settings.is_aod.store(aod, std::memory_order_relaxed);
  }
  g_main_settings.md_auto_add_folders.store(auto_add, std::memory_order_relaxed);
  SaveSettings();
  return true;
}

std::string MasterFolderController::GetFoldersStoragePath() const { return GetFoldersStoragePathOrDefault(); }

bool MasterFolderController::SetFoldersStoragePath(std::string_view path) {
  const std::string text(path);
  zuza::SetFoldersStoragePath(text.c_str());
  return CreateDirectoryTree(text);
}

}  // namespace zuza
