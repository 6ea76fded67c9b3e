#include "files_controller/indexing_job.h"

#include "files_controller/vavo_files_controller.h"

namespace zuza {

BaseIndexingJob::BaseIndexingJob(VavoFilesController& controller) : counted_(controller.shared_from_this()) {
  ++counted_->indexing_jobs;
}

BaseIndexingJob::~BaseIndexingJob() {
  --counted_->indexing_jobs;
}

IndexingJob::IndexingJob(VavoFilesController& controller) : BaseIndexingJob(controller) {}

IndexingJob::IndexingJob(VavoFilesController& controller, VavoFileEntry* entry)
    : BaseEntryJob(entry), BaseIndexingJob(controller) {}

IndexingJob::IndexingJob(VavoFilesController& controller, std::string_view absolute_path)
    : BaseEntryJob(controller, absolute_path), BaseIndexingJob(controller) {}

int32_t IndexingJob::GetQueueClass() const {
  return 1;
}

int32_t IndexingJob::GetIoKind() const {
  return 2;
}

}  // namespace zuza
