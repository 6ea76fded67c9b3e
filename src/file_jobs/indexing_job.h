#pragma once
// BaseIndexingJob counts a controller's indexing jobs alive, from
// construction to destruction, queued, running or never queued: the
// controller is idle only when none is left. Those that take new items in
// (IndexingWork::kNewEntries) count as new-entry indexing too. IndexingJob is
// an entry job that does such work, served after the ordinary jobs.
//
// Threads: built and destroyed on the core thread, as the count is a plain
// integer of the controller.

#include <cstdint>
#include <memory>
#include <string_view>

#include "file_jobs/base_entry_job.h"

namespace zuza {

enum class IndexingWork { kExistingEntries, kNewEntries };

class BaseIndexingJob {
 public:
  // std::bad_weak_ptr when the controller is already being destroyed.
  explicit BaseIndexingJob(FilesControllerAccess& controller, IndexingWork work = IndexingWork::kExistingEntries);
  virtual ~BaseIndexingJob();
  // A copy (a job's continuation) counts as one more job.
  BaseIndexingJob(const BaseIndexingJob& other);
  BaseIndexingJob& operator=(const BaseIndexingJob&) = delete;

 private:
  std::shared_ptr<FilesControllerAccess> counted_;
  IndexingWork work_;
};

class IndexingJob : public BaseEntryJob, public BaseIndexingJob {
 public:
  // The folder root of the controller.
  explicit IndexingJob(FilesControllerAccess& controller);
  IndexingJob(FilesControllerAccess& controller, VavoFileEntry* entry);
  // An absolute path of the folder, bound to the tree's entry there.
  IndexingJob(FilesControllerAccess& controller, std::string_view absolute_path);

  int32_t GetQueueClass() const override;
  // Scanning and indexing work.
  int32_t GetIoKind() const override;
};

}  // namespace zuza
