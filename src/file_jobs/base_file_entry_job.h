#pragma once
// BaseFileEntryJob: a job that applies one remote version of an entry to the
// folder. It keeps its own copy of the remote version and the folder's entry
// at the same path (local, null when the folder has none), and counts itself
// among its controller's file-entry jobs from construction to destruction;
// its end lets the controller apply the peers' entries held back meanwhile
// (VavoFilesController::OnFileEntryJobFinished).
//
// Threads: built and destroyed on the core thread, like the count.

#include <cstdint>
#include <memory>
#include <string>

#include "entries/vavo_file_entry.h"
#include "file_jobs/base_entry_job.h"

namespace zuza {

class VavoPeer;

class BaseFileEntryJob : public BaseEntryJob {
 public:
  // source: the origin of the remote version, kept alive while the job
  // exists. std::bad_weak_ptr when the controller is already being destroyed.
  BaseFileEntryJob(FilesControllerAccess& controller, VavoFileEntry* remote, std::shared_ptr<const VavoPeer> source);
  ~BaseFileEntryJob() override;

  // Raised by the applying job: apply even what looks unchanged.
  virtual void SetForced();

  // Whether the remote version should still replace local: true without a
  // local entry; false (logged) when both carry the same (non-empty)
  // signature or the local version now wins the merge.
  bool IsRemoteStillNewer(const FilesControllerAccess& controller) const;

  VavoFileEntry* local = nullptr;
  VavoFileEntry remote;
  // The applying job's outcome.
  bool result = false;
  bool skipped = false;
  // File-system error bits to record on the entry.
  uint32_t error = 0;
  std::shared_ptr<const VavoPeer> source;

 protected:
  // The remote copy's: a new entry has no live one yet.
  std::string GetDescribedDiskPath() const override;

 private:
  std::shared_ptr<FilesControllerAccess> counted_;
};

}  // namespace zuza
