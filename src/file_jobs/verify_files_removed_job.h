#pragma once
// VerifyFilesRemovedJob: stands between a folder scan and the removal of the
// entries the scan did not see on disk. On a disk thread it makes sure the
// folder's drive is still there (the ID file's drive test, then its regular
// check); only then does it hand the names seen back to
// VavoFilesController::ReconcileScannedFolder, which treats the entries
// missing from them as deleted. A folder whose drive is gone keeps its
// entries until a later scan.
//
// Threads: built and completed on the core thread; Perform on the folder's
// disk worker touches only the ID file, which keeps its state under its own
// lock.

#include <set>
#include <string>

#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/indexing_job.h"

namespace zuza {

class VavoMutexFile;

class VerifyFilesRemovedJob final : public IndexingJob {
 public:
  // folder is null for the folder root; found is taken over. The controller
  // owns the mutex file and outlives the job.
  VerifyFilesRemovedJob(FilesControllerAccess& controller, VavoFileEntry* folder, std::set<std::string>&& found,
                        VavoMutexFile* mutex_file);

  const char* GetTypeName() const override { return "VerifyFilesRemovedJob"; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

 private:
  // The scanned folder; resolved again at completion, as the tree may have
  // lost it meanwhile.
  VavoFileEntryRef folder_entry_;
  std::set<std::string> found_;
  VavoMutexFile* mutex_file_;
};

}  // namespace zuza
