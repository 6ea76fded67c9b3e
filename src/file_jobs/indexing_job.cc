#include "file_jobs/indexing_job.h"

#include "file_jobs/files_controller_access.h"

namespace zuza {

BaseIndexingJob::BaseIndexingJob(FilesControllerAccess& controller, IndexingWork work)
    : counted_(controller.GetSharedAccess()), work_(work) {
  ++counted_->indexing_jobs;
  if (work_ == IndexingWork::kNewEntries) ++counted_->new_entry_jobs;
}

BaseIndexingJob::BaseIndexingJob(const BaseIndexingJob& other) : counted_(other.counted_), work_(other.work_) {
  ++counted_->indexing_jobs;
  if (work_ == IndexingWork::kNewEntries) ++counted_->new_entry_jobs;
}

BaseIndexingJob::~BaseIndexingJob() {
  --counted_->indexing_jobs;
  if (work_ == IndexingWork::kNewEntries) --counted_->new_entry_jobs;
}

IndexingJob::IndexingJob(FilesControllerAccess& controller) : BaseIndexingJob(controller) {}

IndexingJob::IndexingJob(FilesControllerAccess& controller, VavoFileEntry* entry)
    : BaseEntryJob(entry), BaseIndexingJob(controller) {}

IndexingJob::IndexingJob(FilesControllerAccess& controller, std::string_view absolute_path)
    : BaseEntryJob(controller, absolute_path), BaseIndexingJob(controller) {}

int32_t IndexingJob::GetQueueClass() const {
  return 1;
}

int32_t IndexingJob::GetIoKind() const {
  return 2;
}

}  // namespace zuza
