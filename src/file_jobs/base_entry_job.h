#pragma once
// BaseEntryJob: a files-controller job about one path of the folder. Almost
// every job of a controller is one. The queue starts it only while no other
// running job holds its lock path, an ancestor of it or a path below it; a
// job on the folder root (the empty path) runs alone.
//
// The job's life: built (owned by its creator) -> queued (owned by the
// queue) -> started (bound to the controller, its lock path held) -> Setup on
// the core thread, whose JobState decides: destroyed at once, completed at
// once, or Perform on a pool thread and then Complete on the core thread ->
// destroyed, which releases the lock path. A job found outdated when it is
// started gets OnOutdated and is destroyed.
//
// Threads: Setup, OnOutdated and Complete on the core thread under the core
// lock; Perform on a pool thread. Destroying a started job takes the core
// lock to release its hold, on whichever thread it happens.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "entries/vavo_file_entry_ref.h"
#include "entries/vavo_node_base.h"
#include "file_jobs/files_controller_job.h"
#include "file_jobs/job_state.h"
#include "files/path_vector.h"

namespace zuza {

class VavoFileEntry;
struct JobHolder;

class BaseEntryJob : public FilesControllerJob {
 public:
  // The folder root; check_path set.
  BaseEntryJob();
  // The entry's path, and the entry when it is bound to a tree node.
  explicit BaseEntryJob(VavoFileEntry* entry);
  // A path relative to the folder root, split with separator.
  BaseEntryJob(std::string_view path, char separator, VavoFileEntryRef entry);
  // An absolute path, made relative to the controller's root; bound to the
  // tree's entry there, if any. check_path set.
  BaseEntryJob(const FilesControllerAccess& controller, std::string_view absolute_path);
  // Every field; the hold and the controller binding stay with the original.
  BaseEntryJob(const BaseEntryJob& other);
  BaseEntryJob& operator=(const BaseEntryJob& other);
  ~BaseEntryJob() override;

  // Which of the controller's four lists the job waits in; 3 is served first.
  virtual int32_t GetQueueClass() const;
  // Decides on the core thread what happens next; prepares what Perform needs.
  virtual JobState Setup(FilesControllerAccess* controller) = 0;
  // The job's entry or path changed since it was queued; it is dropped next.
  virtual void OnOutdated(FilesControllerAccess* controller);
  // Whether the queue logs this job's setup.
  virtual bool IsSetupLogged() const;
  std::string GetDescription() const override;

  // The path the job holds while it runs: lock_path when set, else path when
  // not empty, else the path of the entry while it resolves; the empty path
  // (the folder root) otherwise.
  PathVector GetLockPath() const;
  void SetLockPath(const PathVector& lock);
  // path from the entry; entry bound to it when it is in a tree.
  void SetEntry(VavoFileEntry* entry);

  PathVector path;
  std::unique_ptr<PathVector> lock_path;
  // The stricter staleness test: names on disk must still match path.
  bool check_path = false;
  // Cleared before queuing: the queue discards the job.
  bool valid = true;
  VavoFileEntryRef entry;

 protected:
  // The disk path the job's description names, asked once when the job
  // starts (a queued job holds no text for it): the live entry's; empty
  // when it no longer resolves.
  virtual std::string GetDescribedDiskPath() const;

 private:
  // The queue that starts and releases the job.
  friend class VavoFilesController;

  // Set by the controller when it registers the job: the job-tree node that
  // holds it, or independent; the job's description, taken on the core
  // thread for the activity monitor, which asks from its own thread.
  VavoNodeBase<JobHolder>* job_node_ = nullptr;
  bool independent_ = false;
  std::string description_;
  // How the job was queued, for its start, which may come from a later call.
  Activity queued_activity_ = kDetectStuck;
  int64_t queued_drive_ = -1;
};

}  // namespace zuza
