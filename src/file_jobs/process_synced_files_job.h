#pragma once
// ProcessSyncedFilesJob: turns a batch of items found by a synced-files walk
// (scan_synced_files_job.h) into synced-file records and queues them in the
// folder's synced-files database; they are written at its next save. The
// last batch of a walk forces that save.
//
// The job holds a lock path of its own that no entry has, so it neither
// waits for nor holds up the jobs on real paths; only a job on the folder
// root keeps it waiting.
//
// Threads: Setup and Complete on the core thread; Perform hashes the paths
// on the worker pool, touching only the job's list and the database's queue.

#include <vector>

#include "file_jobs/base_entry_job.h"
#include "files/vavo_file_info.h"

namespace zuza {

class ProcessSyncedFilesJob final : public BaseEntryJob {
 public:
  // The first component of every such job's lock path.
  static constexpr char kLockPrefix[] = "prefix_veRniBYlPHAl";

  ProcessSyncedFilesJob(std::vector<VavoFileInfo> files, FilesControllerAccess& controller, bool final_batch);

  const char* GetTypeName() const override { return "ProcessSyncedFilesJob"; }
  int32_t GetQueueClass() const override { return 3; }
  int32_t GetIoKind() const override { return 1; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

  size_t GetFileCount() const { return files_.size(); }
  bool IsFinalBatch() const { return final_batch_; }

 private:
  std::vector<VavoFileInfo> files_;
  bool final_batch_;
};

}  // namespace zuza
