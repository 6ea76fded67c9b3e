#pragma once
// ReadStreamsJob: reads the extended attributes (named streams) of one file
// that a scan pass found, on a disk worker, and hands them to the
// controller, which creates or updates the file's stream entries
// (VavoFilesController::ProcessStreams). It counts as indexing work of the
// folder while it exists and belongs to the scan pass that found the file:
// the pass's stream counter grows by what it read, and a pass abandoned
// meanwhile makes it end without effect.
//
// Threads: built, set up, completed and destroyed on the core thread. The
// file's disk path is taken at setup, so Perform on the disk worker reads
// only the job's own copies and the file system; the tree changes only in
// Complete, and only for the entry that the job's reference still names.

#include <cstdint>
#include <string>

#include "file_jobs/indexing_job.h"
#include "file_jobs/scan_options.h"
#include "files/vavo_file_info.h"

namespace zuza {

class ReadStreamsJob final : public IndexingJob {
 public:
  // info may hold no path yet (read on the disk worker then).
  ReadStreamsJob(FilesControllerAccess& controller, VavoFileEntry* entry, const VavoFileInfo& info,
                 const ScanOptions& options);

  const char* GetTypeName() const override { return "ReadStreamsJob"; }
  // The pass's explicit queue class, else 1.
  int32_t GetQueueClass() const override;
  // kSkip when the pass was abandoned, else kPerformDisk.
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

  // Only resolved through the job's entry reference: it may be gone.
  VavoFileEntry* file_entry;
  VavoFileInfo info;
  // The listing of the attributes succeeded.
  bool attrs_loaded = false;
  // Holds the pass (its shared state) while the job lives.
  ScanOptions options;

 private:
  // The file's path on disk, taken at setup.
  std::string disk_path_;
};

}  // namespace zuza
