#pragma once
// RecheckLockedFilesJob: the periodic second look at the entries whose last
// access on disk failed because the file was locked or access was denied
// (the kFsErrorLocked and kFsErrorAccessDenied marks). A file that can be
// read again loses its mark and is handed back to the controller as a
// changed path, so that it is examined and indexed afresh; while any entry
// stays marked, the job's task is armed again.
//
// Built by the controller's "RecheckLockedFiles" task with no arguments,
// bound to that ScheduledJob and queued with the controller's queue.
//
// Threads: Setup and Complete on the core thread; Perform on the folder's
// disk worker reads only the paths Setup collected. The job holds the folder
// root, so no other queued job changes the tree meanwhile; the entries are
// still resolved again at completion.

#include <cstdint>
#include <string>
#include <vector>

#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/base_entry_job.h"
#include "file_jobs/scheduled_job.h"

namespace zuza {

class VavoFileInfo;

class RecheckLockedFilesJob final : public BaseEntryJob, public ScheduledJob::Worker {
 public:
  // The reason the task is armed with while marked entries remain.
  static constexpr const char kRescheduleReason[] = "Recheck locked files completed";

  RecheckLockedFilesJob() = default;

  const char* GetTypeName() const override { return "RecheckLockedFilesJob"; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

  // What opening the existing file finds: kFileLockedError when another
  // program holds it, EACCES when reading is denied, else 0. Any thread.
  static int32_t CheckOpen(const VavoFileInfo& info, const std::string& disk_path);

 private:
  struct Item {
    VavoFileEntryRef entry;
    std::string disk_path;
    // 0 when accessible.
    int32_t code = 0;
  };

  std::vector<Item> items_;
  // Taken on the core thread for the disk thread's log lines.
  std::string root_path_;
};

}  // namespace zuza
