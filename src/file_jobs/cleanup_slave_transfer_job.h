#pragma once
// CleanupSlaveTransferJob: before a receiving agent transfer job runs its
// script, leaves its destination holding only what the folder's tree knows:
// every item below the root that is neither ignored nor an entry of the tree
// is deleted, directories with their content. Known directories are walked
// in turn; the prefs folder at the top is left alone.
//
// Like its base it runs on a disk worker of the folder's drive outside the
// controller's queue. It holds the controller weakly, takes it for each
// directory and for its completion, and stops at the next item once the
// controller is shutting down; the tree is read under the core lock.
//
// Threads: built on the core thread; CleanDirectory on the disk worker;
// the completion on the core thread, where the listener hears of the end.

#include <memory>
#include <string>

#include "file_jobs/cleanup_vavo_folder_job.h"

namespace zuza {

class CleanupSlaveTransferJobListener {
 public:
  virtual ~CleanupSlaveTransferJobListener() = default;
  // The clean-up has finished; on the core thread.
  virtual void OnCleanupFinished() = 0;
};

class CleanupSlaveTransferJob final : public CleanupVavoFolderJob {
 public:
  // listener: outlives the job (the transfer job that asked for it).
  // std::bad_weak_ptr when the controller is already being destroyed.
  CleanupSlaveTransferJob(FilesControllerAccess& controller, CleanupSlaveTransferJobListener* listener);

  void Complete() override;
  void CleanDirectory(const std::string& path, bool top) override;
  void CleanPrefsFolder() override {}

 private:
  // The controller, when it is alive and not shutting down; logs otherwise.
  std::shared_ptr<FilesControllerAccess> TakeController() const;

  const std::weak_ptr<FilesControllerAccess> controller_;
  CleanupSlaveTransferJobListener* const listener_;
};

}  // namespace zuza
