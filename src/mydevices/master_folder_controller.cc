#include "mydevices/master_folder_controller.h"

#include <string>

#include "files/path_creation.h"
#include "settings/global_setting_helpers.h"

namespace zuza {

int32_t MasterFolderController::GetDefaultVavoLevel() const { return -1; }

bool MasterFolderController::SetDefaultVavoLevel(int32_t) { return false; }

std::string MasterFolderController::GetFoldersStoragePath() const { return GetFoldersStoragePathOrDefault(); }

bool MasterFolderController::SetFoldersStoragePath(std::string_view path) {
  const std::string text(path);
  zuza::SetFoldersStoragePath(text.c_str());
  return CreateDirectoryTree(text);
}

}  // namespace zuza
