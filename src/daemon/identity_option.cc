#include "daemon/identity_option.h"

#include <memory>
#include <string>
#include <utility>

#include "base/strfmt.h"
#include "config/command_line.h"
#include "core/core_lock.h"
#include "identity/user_identity.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "platform/util_posix.h"
#include "platform/vavo_error.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"

namespace zuza {

namespace {

constexpr uint32_t kStateLoadPollMs = 10;

bool StateLoaded() {
  // The flag is the core thread's: read under its lock.
  CoreLock lock;
  return IsManagerStateLoaded();
}

}  // namespace

bool CreateIdentityFromOptions(const CommandLine& command_line, int* status) {
  const ParsedOption* option = command_line.Find("identity");
  if (!option) return false;
  const std::string name = option->word_count >= 2 ? option->words[option->position + 1] : "";
  while (!StateLoaded()) SleepMs(kStateLoadPollMs);

  g_main_settings.is_firstrun_window_shown.store(1, std::memory_order_relaxed);
  g_main_settings.is_webui_credentials_set.store(1, std::memory_order_relaxed);
  g_main_settings.agreed_userterms_version.store(1, std::memory_order_relaxed);
  // The run ends without the main loop, whose end would write them.
  SaveSettings();

  // Made before the core lock is taken: its keys take a while.
  std::shared_ptr<UserIdentity> identity = UserIdentity::Generate(name);
  CoreLock lock;
  VavoManager& manager = *GetVavoManager();
  MasterFolderController& controller = manager.GetMasterFolderController();
  // An identity the manager would refuse (no name) stops the run before the
  // earlier owner's folder is left: that owner stays.
  VAVO_ERROR code =
      identity && identity->IsValid() ? VAVO_ERROR::SE_NO_ERROR : VAVO_ERROR::SE_SM_INVALID_IDENTITY;
  if (code == VAVO_ERROR::SE_NO_ERROR) {
    // The earlier folder goes before the new identity is set: leaving it
    // clears the device's identity, which the new folder needs.
    controller.DisconnectMasterFolder(/*force=*/false, /*keep_identity=*/false);
    code = manager.SetIdentity(std::move(identity));
  }
  if (code != VAVO_ERROR::SE_NO_ERROR) {
    PrintFormatted("Failed to create identity: %s\n", GetVavoErrorText(code).c_str());
    *status = 1;
    return true;
  }
  code = controller.SetSecret("", MasterFolderController::kConnectPeriod,
                              MasterFolderController::kConnectPeriod);
  if (code != VAVO_ERROR::SE_NO_ERROR) {
    PrintFormatted("Failed to create master folder: %s\n", GetVavoErrorText(code).c_str());
    *status = 1;
    return true;
  }
  if (!manager.SaveState()) {
    PrintFormatted("Failed to save configuration file\n");
    *status = 1;
    return true;
  }
  *status = 0;
  return true;
}

}  // namespace zuza
