#pragma once
// RemoveUnknownPathJob: deletes a path found on disk that has no entry (a
// read-only folder set to delete unknown files queues it). A failure is
// logged and left for the next periodic scan, which finds the path again.
//
// Threads: Setup and Complete on the core thread; Perform on the folder's
// disk worker.

#include <string>

#include "file_jobs/base_entry_job.h"
#include "files/vavo_handle.h"

namespace zuza {

class RemoveUnknownPathJob final : public BaseEntryJob {
 public:
  // path is absolute; kind is the handle kind of what was found there.
  RemoveUnknownPathJob(std::string path, VavoHandleKind kind);

  const char* GetTypeName() const override { return "RemoveUnknownPathJob"; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

 private:
  std::string path_;
  VavoHandleKind kind_;
};

}  // namespace zuza
