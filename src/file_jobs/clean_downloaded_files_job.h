#pragma once
// CleanDownloadedFilesJob: clears the local contents of a selective folder.
// Every file (or stream) wanted for download that holds data is deleted from
// disk with its partial-download file, then the folder's strategy removes
// its entry (a placeholder, a deletion record, as the strategy decides).
//
// Queued by VavoFilesController::QueueCleanDownloadedFiles. It holds the
// folder root, so no other job of the folder runs between the collection in
// Setup and the removal in Complete; that is what keeps the tree pointers it
// collects valid.
//
// Threads: Setup and Complete on the core thread; Perform on the folder's
// disk worker uses only the entry copies, never the tree.

#include <vector>

#include "entries/vavo_file_entry.h"
#include "file_jobs/base_entry_job.h"

namespace zuza {

class CleanDownloadedFilesJob final : public BaseEntryJob {
 public:
  struct File {
    VavoFileEntry copy;
    // The tree's entry, used only on the core thread in Complete.
    VavoFileEntry* entry = nullptr;
  };

  CleanDownloadedFilesJob() = default;

  const char* GetTypeName() const override { return "CleanDownloadedFilesJob"; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

  const std::vector<File>& GetFiles() const { return files_; }

 private:
  // In the order of the tree walk.
  std::vector<File> files_;
};

}  // namespace zuza
