#include "files_controller/share_files_ro_strategy.h"

#include "files_controller/cleanup_unfinished_files_job.h"
#include "files_controller/files_controller_access.h"

namespace zuza {

void ShareFilesROStrategy::OnCleanupFolder() {
  ReadOnlyStrategy::OnCleanupFolder();
  QueueCleanupUnfinishedFiles(*controller_);
}

}  // namespace zuza
