#include "file_jobs/cleanup_slave_transfer_job.h"

#include <utility>
#include <vector>

#include "base/log.h"
#include "core/core_lock.h"
#include "file_jobs/files_controller_access.h"
#include "files/vavo_file_info.h"

namespace zuza {

CleanupSlaveTransferJob::CleanupSlaveTransferJob(FilesControllerAccess& controller,
                                                 CleanupSlaveTransferJobListener* listener)
    : CleanupVavoFolderJob(controller), controller_(controller.GetSharedAccess()), listener_(listener) {}

std::shared_ptr<FilesControllerAccess> CleanupSlaveTransferJob::TakeController() const {
  std::shared_ptr<FilesControllerAccess> controller = controller_.lock();
  if (controller && !controller->IsStopped()) return controller;
  LogLine("CLEANUP_JOB[%O]: aborting due to shutdown", GetLogKey());
  return nullptr;
}

void CleanupSlaveTransferJob::CleanDirectory(const std::string& path, bool top) {
  std::shared_ptr<FilesControllerAccess> controller = TakeController();
  if (!controller) return;

  std::vector<VavoFileInfo> unknown;
  for (VavoFileInfo& info : ListItems(path)) {
    if (!controller->IsPathIgnored(info.GetPath())) unknown.push_back(std::move(info));
  }
  std::vector<std::string> known_directories;
  {
    // The tree is the core thread's.
    CoreLock lock;
    std::erase_if(unknown, [&](const VavoFileInfo& info) {
      if (top && LastComponent(info.GetPath()) == controller->GetPrefsFolderName()) return true;
      if (!controller->GetEntryByPath(controller->GetRelativePath(info.GetPath()))) return false;
      if (info.IsDirectory()) known_directories.push_back(info.GetPath());
      return true;
    });
  }
  for (const VavoFileInfo& info : unknown) {
    if (controller->IsStopped()) {
      LogLine("CLEANUP_JOB[%O]: aborting due to shutdown", GetLogKey());
      return;
    }
    LogLine("CLEANUP_JOB[%O]: Will remove unknown entry \"%s\"", GetLogKey(), info.GetPath().c_str());
    DeleteItem(info);
  }
  // Released first: the walk below takes it again for each directory.
  controller.reset();
  for (const std::string& directory : known_directories) CleanDirectory(directory, false);
}

void CleanupSlaveTransferJob::Complete() {
  std::shared_ptr<FilesControllerAccess> controller = controller_.lock();
  if (controller && !controller->IsStopped()) listener_->OnCleanupFinished();
}

}  // namespace zuza
