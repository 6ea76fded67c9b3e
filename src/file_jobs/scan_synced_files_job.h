#pragma once
// ScanSyncedFilesJob: the first periodic scan of a folder that runs as an
// iterative file transfer. Instead of indexing, it walks the tree below a
// path and hands every file and folder found to the walk's Cache, which
// passes them on in batches (ProcessSyncedFilesJob) to be recorded in the
// folder's synced-files database.
//
// One job lists one directory, in slices of at most fs_indexing_flag_delay
// seconds on a disk worker; each slice is a job, replaced by its
// continuation. A sub-folder found gets a job of its own, queued in front
// of the continuation so that it runs first: the walk goes depth first and
// holds only the lists of the directories on its current branch. A
// directory's items reach the cache once all its sub-folders are done.
//
// The Cache is shared by every job of one walk; when the last of them is
// destroyed (completed, skipped or dropped) the walk is over: the cache's
// last infos become the final batch and periodic scanning is switched off
// for the folder.
//
// Threads: Setup, Complete and the cache on the core thread (the cache's end
// takes the core lock, wherever the last job is destroyed); Perform touches
// only the job's own listing and lists.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "file_jobs/indexing_job.h"
#include "file_jobs/scan_options.h"
#include "files/vavo_file_info.h"

namespace zuza {

class DirectoryIterator;

class ScanSyncedFilesJob final : public IndexingJob {
 public:
  class Cache;

  // A job listing the directory at path (absolute). Without a cache, the
  // job starts a walk and makes the walk's cache.
  ScanSyncedFilesJob(FilesControllerAccess& controller, std::string path, ScanOptions options,
                     std::shared_ptr<Cache> cache = nullptr);
  ~ScanSyncedFilesJob() override;

  // The job that goes on where previous stopped: its path, options, budget,
  // listing, lists and cache are taken over (previous is left without
  // them), its error is not.
  static std::unique_ptr<ScanSyncedFilesJob> MakeContinuation(FilesControllerAccess& controller,
                                                              ScanSyncedFilesJob& previous);

  const char* GetTypeName() const override { return "ScanSyncedFilesJob"; }
  // The pass's explicit queue class, else 0.
  int32_t GetQueueClass() const override;
  int32_t GetIoKind() const override { return 2; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

  const std::string& GetPath() const { return path_; }
  const std::shared_ptr<Cache>& GetCache() const { return cache_; }

 private:
  // Queues the job at the head of its class list, so a walk finishes what it
  // started before anything else of its class.
  static void QueueInFront(FilesControllerAccess* controller, std::unique_ptr<ScanSyncedFilesJob> job);

  std::string path_;
  ScanOptions options_;
  bool listing_done_ = false;
  int64_t budget_seconds_;
  // errno-style code of a failed listing; 0 when none.
  uint32_t error_ = 0;
  // The listing in progress; empty before the first slice and after the end.
  std::shared_ptr<DirectoryIterator> iterator_;
  // Found and not yet handed to the cache.
  std::vector<VavoFileInfo> items_;
  // Absolute paths of the sub-folders still to scan, in listing order.
  std::deque<std::string> subfolders_;
  std::shared_ptr<Cache> cache_;
};

// What one walk has found and not yet handed on. Core thread.
class ScanSyncedFilesJob::Cache {
 public:
  explicit Cache(FilesControllerAccess& controller);
  // The walk is over: queues what is left as the final batch and switches
  // periodic scanning off for the folder.
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Appends the infos; once db_save_files_count_limit of them wait, they
  // leave as one batch.
  void Add(std::vector<VavoFileInfo> infos);
  size_t GetPendingCount() const { return pending_.size(); }

 private:
  // The batch's job, queued on the controller; none once it is gone.
  void QueueBatch(bool final_batch);

  // Weak: the cache may end while the controller is being destroyed, with
  // the queue that holds the walk's jobs.
  std::weak_ptr<FilesControllerAccess> controller_;
  std::vector<VavoFileInfo> pending_;
};

}  // namespace zuza
