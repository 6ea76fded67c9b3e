#include "files_controller/share_files_ro_strategy.h"

#include "files_controller/cleanup_unfinished_files_job.h"
#include "files_controller/vavo_files_controller.h"

namespace zuza {

void ShareFilesROStrategy::OnCleanupFolder() {
  ReadOnlyStrategy::OnCleanupFolder();
  QueueCleanupUnfinishedFiles(*controller_);
}

}  // namespace zuza
