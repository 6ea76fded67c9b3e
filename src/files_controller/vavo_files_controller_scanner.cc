// The controller's side of the folder scanner: the changes it delivers and
// the folder's rescan mode that decides how the folder is subscribed.

#include "base/log.h"
#include "files_controller/files_controller_listener.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"

namespace zuza {

bool VavoFilesController::IsPeriodicScanEnabled() const {
  return g_main_settings.folder_rescan_interval.load(std::memory_order_relaxed) != 0 && periodic_enabled_ &&
         settings()->Get<bool>(kTransferJobRescanEnabled);
}

bool VavoFilesController::ProcessFsEvent(const std::string& /*absolute_path*/, uint8_t /*flags*/) {
  return false;  // the path and flags go to QueueFsCheck once the path check exists; until then none is taken
}

void VavoFilesController::OnRootFolderEvent() {
  LogLine("FC[%O]: got fs event for root folder, maybe it was moved", GetLogKey());
  listener_->OnRootFolderEvent();
}

}  // namespace zuza
