#include "file_strategies/share_files_ro_strategy.h"

#include "file_jobs/cleanup_unfinished_files_job.h"
#include "file_jobs/files_controller_access.h"

namespace zuza {

void ShareFilesROStrategy::OnCleanupFolder() {
  ReadOnlyStrategy::OnCleanupFolder();
  QueueCleanupUnfinishedFiles(*controller_);
}

}  // namespace zuza
