#pragma once
// BaseIndexingJob counts a controller's indexing jobs alive, from
// construction to destruction, queued, running or never queued: the
// controller is idle only when none is left. IndexingJob is an entry job
// that does such work, served after the ordinary jobs.
//
// Threads: built and destroyed on the core thread, as the count is a plain
// integer of the controller.

#include <cstdint>
#include <memory>
#include <string_view>

#include "files_controller/base_entry_job.h"

namespace zuza {

class BaseIndexingJob {
 public:
  // std::bad_weak_ptr when the controller is already being destroyed.
  explicit BaseIndexingJob(VavoFilesController& controller);
  virtual ~BaseIndexingJob();
  BaseIndexingJob(const BaseIndexingJob&) = delete;
  BaseIndexingJob& operator=(const BaseIndexingJob&) = delete;

 private:
  std::shared_ptr<VavoFilesController> counted_;
};

class IndexingJob : public BaseEntryJob, public BaseIndexingJob {
 public:
  // The folder root of the controller.
  explicit IndexingJob(VavoFilesController& controller);
  IndexingJob(VavoFilesController& controller, VavoFileEntry* entry);
  // An absolute path below the controller's root (BaseEntryJob's).
  IndexingJob(VavoFilesController& controller, std::string_view absolute_path);

  int32_t GetQueueClass() const override;
  // Scanning and indexing work.
  int32_t GetIoKind() const override;
};

}  // namespace zuza
