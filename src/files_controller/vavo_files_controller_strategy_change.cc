// Replacing a folder's strategy at run time, when its kind has changed
// (fs_read_only, the owner's request). Core message thread, core lock held.

#include <memory>

#include "base/log.h"
#include "files_controller/files_controller_strategy.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"

namespace zuza {

bool VavoFilesController::IsReadyForStrategyChange() const {
  return job_counter_ == 0 && independent_jobs_.empty() && indexing_jobs == 0 && initialised_;
}

void VavoFilesController::ChangeStrategy() {
  // A started job may hold on to the strategy it began with.
  if (!LOG_ASSERT(job_counter_ == 0)) return;
  // The read-only strategies re-create their entries when overwrite mode
  // is turned on; for the writable ones it changes nothing.
  if (strategy_ && folder_key_ && folder_key_->IsReadWrite()) strategy_->SetOverwriteMode(true);
  const StrategyKind kind = FilesControllerStrategy::ChooseKind(*this);
  // The old strategy goes only once the new one is in place.
  InstallStrategy(FilesControllerStrategy::Create(*this));
  if (!strategy_) {
    Stop();
    return;
  }
  LogLine("FC[%O]: strategy changed to %S", GetLogKey(), StrategyClassName(kind));
}

}  // namespace zuza
