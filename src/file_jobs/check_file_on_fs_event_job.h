#pragma once
// CheckFileOnFSEventJob: the disk check of one path a file-system event or a
// rename guess named, before the controller changes its tree. On a disk
// worker it reads the path, notices a parent folder changed under it, tests
// the drive before a vanished top-level path counts as removed, and looks
// for the vanished file under another name of its directory (by file id);
// its completion hands the outcome to VavoFilesController::OnFsEvent, to a
// VerifyRenameJob, or to a check of the parent folder.
//
// A pending-check mark on the entry's tree node, set while such a job waits
// or runs, lets a burst of events for one file make one check; the job
// releases it by looking the node up again, so an entry freed meanwhile
// costs nothing.
//
// Threads: built, set up, completed, outdated and destroyed on the core
// thread under the core lock; Perform on a disk worker reads only the job's
// own copies, the file system and the controller's settings.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "entries/vavo_file_entry.h"
#include "file_jobs/file_location.h"
#include "file_jobs/indexing_job.h"
#include "file_jobs/scan_options.h"
#include "files/vavo_file_info.h"

namespace zuza {

class CheckFileOnFSEventJob final : public IndexingJob {
 public:
  // An event for the location. Unless the request ignores pending marks or
  // the path is a placeholder file, a second job for an entry whose check
  // is pending is made invalid (the queue drops it).
  CheckFileOnFSEventJob(FilesControllerAccess& controller, const FileLocation& location,
                        const PathCheckRequest& request);
  // A rename guess: the source's location, and what its destination holds.
  CheckFileOnFSEventJob(FilesControllerAccess& controller, const FileLocation& source,
                        const VavoFileInfo& destination, const PathCheckRequest& request);
  ~CheckFileOnFSEventJob() override;

  const char* GetTypeName() const override { return "CheckFileOnFSEventJob"; }
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;
  int32_t GetQueueClass() const override;
  JobState Setup(FilesControllerAccess* controller) override;
  void OnOutdated(FilesControllerAccess* controller) override;

 private:
  void HoldPath();
  void ReleaseMark();
  // Tells the folder scanner whether its event for the path was processed.
  void ReportToScanner(bool processed) const;

  // Kept for releasing the mark, also when the job is dropped unqueued; the
  // indexing base keeps the controller alive.
  FilesControllerAccess* const controller_;
  FileLocation location_;
  std::string second_path_;
  std::optional<VavoFileInfo::FileID> file_id_;
  VavoFileInfo second_info_;
  // Taken by Setup: a scan queues a job for every item it finds, and each
  // held an empty entry in its place until it ran.
  std::unique_ptr<VavoFileEntry> parent_copy_;
  // The parent's path on disk, taken with parent_copy_.
  std::string parent_path_;
  PathCheckRequest request_;
  bool parent_changed_ = false;
  bool rename_candidate_ = true;
  bool scanner_told_ = false;
  bool proceed_ = true;
  bool holds_mark_ = false;
};

}  // namespace zuza
