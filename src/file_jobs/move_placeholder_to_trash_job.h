#pragma once
// MovePlaceHolderToTrashJob: removes a placeholder file that no longer
// stands for its entry (a stray one, or one a real file has replaced). The
// folder archive keeps it when it holds data and the archive is in use;
// otherwise it is deleted.
//
// The job has no path of its own, so it is never outdated; it holds the
// folder root, so it runs alone among the folder's jobs.
//
// Threads: built and set up on the core thread; Perform on the folder's
// disk worker, where only the archive is touched.

#include <string>

#include "file_jobs/base_entry_job.h"

namespace zuza {

class MovePlaceHolderToTrashJob final : public BaseEntryJob {
 public:
  // placeholder_path is absolute.
  explicit MovePlaceHolderToTrashJob(std::string placeholder_path);

  const char* GetTypeName() const override { return "MovePlaceHolderToTrashJob"; }
  int32_t GetQueueClass() const override { return 2; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

  const std::string placeholder_path;
};

}  // namespace zuza
