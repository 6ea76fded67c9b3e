// The folder's rescan mode, which decides how the folder scanner subscribes
// it.

#include "core/run_context.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

bool VavoFilesController::IsPeriodicScanEnabled() const {
  return run_context_->main_settings()->folder_rescan_interval.load(std::memory_order_relaxed) != 0 &&
         periodic_enabled_ && settings()->Get<bool>(kTransferJobRescanEnabled);
}

}  // namespace zuza
