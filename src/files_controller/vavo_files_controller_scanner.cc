// The folder's rescan mode, which decides how the folder scanner subscribes
// it.

#include "base/log.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"

namespace zuza {

bool VavoFilesController::IsPeriodicScanEnabled() const {
  return g_main_settings.folder_rescan_interval.load(std::memory_order_relaxed) != 0 && periodic_enabled_ &&
         settings()->Get<bool>(kTransferJobRescanEnabled);
}

void VavoFilesController::DisablePeriodicScan() {
  // The flag of a running periodic pass is cleared here too once
  // StartPeriodicScan keeps one.
  initial_periodic_ = false;
  periodic_enabled_ = false;
  LogLine("FC[%O]: periodic scan disabled", GetLogKey());
}

}  // namespace zuza
