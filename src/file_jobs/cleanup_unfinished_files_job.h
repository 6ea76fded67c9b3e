#pragma once
// CleanupUnfinishedFilesJob: when the receiving side of a share-files folder
// is removed, deletes the temporary files of the direct downloads that had
// not finished. The paths are collected when the job is made, on the core
// thread, from the entry tree; the disk-I/O worker then only deletes the
// files of its own list, failures ignored, and the completion does nothing.
//
// Made on the core thread under the core lock; owned by the disk-I/O pool
// from QueueCleanupUnfinishedFiles on until its completion has run.

#include <string>
#include <vector>

#include "jobs/worker_job.h"

namespace zuza {

class FilesControllerAccess;

class CleanupUnfinishedFilesJob final : public Worker::Job {
 public:
  // Collects, below entries created with their parents, the temporary
  // download paths of files that still need data, were being downloaded
  // directly (direct_transfer) and are not present locally.
  explicit CleanupUnfinishedFilesJob(FilesControllerAccess& controller);

  bool Run() override;
  void Complete() override {}

  // The folder's disk path, for the log.
  const std::string& path() const { return path_; }
  const std::vector<std::string>& files() const { return files_; }

 private:
  const std::string path_;
  std::vector<std::string> files_;
};

// Builds the job for the controller and hands it to the disk-I/O pool of
// the folder's drive (the service pool when the drive is not known),
// completing on the core thread. Nothing without disk I/O.
void QueueCleanupUnfinishedFiles(FilesControllerAccess& controller);

}  // namespace zuza
