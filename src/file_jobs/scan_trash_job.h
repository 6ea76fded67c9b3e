#pragma once
// ScanTrashJob: the expiry pass that follows a periodic scan. It deletes the
// copies in the folder's archive older than vavo_trash_ttl days (a claimed
// copy stays), then the old files of the streams storage ("Streams" in the
// preferences folder) whose names the controller does not keep, and removes
// the database rows of the archive copies it deleted in one transaction.
//
// Built on the core thread by VavoFilesController::StartTrashScan with an
// empty path: the job holds the folder root, so no other job of the folder
// moves files into the archive or the streams storage while it runs.
//
// Threads: Setup and Complete on the core thread; Perform on a worker-pool
// thread touches the archive (which guards its own index), the database
// (no other job of the folder runs) and the job's own copy of the kept
// stream names. The controller's listener is core-thread only: the hashes
// of the removed copies are kept for Complete.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "file_jobs/base_entry_job.h"

namespace zuza {

class VavoDb;

class ScanTrashJob final : public BaseEntryJob {
 public:
  // stream_names: the streams-storage names to keep, copied now (on the
  // core thread); the controller's set is cleared at completion.
  // database: the folder's, which outlives its jobs; null without one.
  ScanTrashJob(const std::set<std::string>& stream_names, VavoDb* database);

  const char* GetTypeName() const override { return "ScanTrashJob"; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

  // Monotonic seconds when the job was built.
  int64_t GetStartTime() const { return start_time_; }

 private:
  int64_t start_time_;
  std::set<std::string> stream_names_;
  VavoDb* database_;
  // The hashes of the archive copies Perform deleted, in its order.
  std::vector<ByteVector> removed_hashes_;
};

}  // namespace zuza
