#pragma once
// TorrentJob: the base of a torrent's disk and hash jobs. A job keeps its
// torrent from being deleted from construction to destruction (one fs_refs
// reference), so Complete may use the torrent again on the core thread.
//
// Threads: built, completed and destroyed on the core message thread; Run
// on a disk or worker-pool thread, where it may read only what the job
// carries, the torrent's removed flag and services that lock for themselves.
//
// Ordering: a disk worker runs its batch in IsBeforeOnDisk order, so the jobs
// of one torrent go out by ascending sort key (the file offset for I/O).

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include "jobs/worker_job.h"

namespace zuza {

class BaseTorrentFile;
class JobActivityMonitor;

class TorrentJob : public Worker::Job {
 public:
  // Takes a reference on the torrent and registers the stuck-job watch with
  // the folder's activity monitor, when it still lives.
  TorrentJob(BaseTorrentFile* torrent, uint64_t offset);
  // Gives the reference back.
  ~TorrentJob() override;

  // All torrent jobs share one order family.
  const std::type_info& GetOrderType() const override;
  // Only against another torrent job: by the torrents' addresses, then by
  // sort key.
  bool IsBeforeOnDisk(const Worker::JobPtr& other) const override;
  // The key within one torrent; the kinds without an offset answer 0.
  virtual uint64_t GetSortKey() const;
  // The entry's disk path, taken at construction: the activity monitor asks
  // from its own thread.
  std::string GetDescription() const override;

  // The worker BaseTorrentFile::QueueDiskJob bound the job to (-1: the
  // pool picks); a bound job tells its torrent when it goes.
  int64_t GetWorkerHint() const override { return worker_hint_; }
  void BindToDiskWorker(int64_t hint) {
    worker_hint_ = hint;
    bound_ = true;
  }

  BaseTorrentFile* const torrent;
  // The file offset the job works at; 0 where none.
  uint64_t offset;
  // 0: success; otherwise a system error number or a small code of the kind.
  uint32_t error = 0;

 protected:
  const std::string& entry_path() const { return entry_path_; }
  // The folder's job activity monitor; null without a torrent or a folder.
  std::shared_ptr<JobActivityMonitor> ActivityMonitor() const;

 private:
  const std::string entry_path_;
  int64_t worker_hint_ = -1;
  bool bound_ = false;
};

using TorrentJobPtr = std::unique_ptr<TorrentJob, Worker::JobDeleter>;

}  // namespace zuza
