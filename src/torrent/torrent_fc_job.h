#pragma once
// BaseTorrentFile::FCJob: a files-controller job bound to one torrent, on the
// torrent's entry. It holds one fs_refs reference from construction to
// destruction, so the torrent outlives the job even after Remove.
//
// With disk_work the job runs it on the folder's disk worker and then
// core_work (when set) on the core thread; without it core_work runs at once
// in the setup step, which ends the job. One of the two must be set.
//
// Threads: built, set up, completed and destroyed on the core message thread
// (a job dropped by a stopping queue is destroyed under the core lock);
// disk_work on a disk-I/O worker, where it must not touch the torrent.

#include <functional>

#include "file_jobs/base_entry_job.h"
#include "torrent/base_torrent_file.h"

namespace zuza {

class BaseTorrentFile::FCJob final : public BaseEntryJob {
 public:
  FCJob(BaseTorrentFile* torrent, std::function<void()> disk_work, std::function<void()> core_work);
  ~FCJob() override;
  FCJob(const FCJob&) = delete;
  FCJob& operator=(const FCJob&) = delete;

  const char* GetTypeName() const override { return "TorrentJob"; }
  JobState Setup(FilesControllerAccess* controller) override;
  bool Perform(FilesControllerAccess* controller) override;
  void Complete(FilesControllerAccess* controller) override;

  BaseTorrentFile* torrent() const { return torrent_; }

 private:
  BaseTorrentFile* const torrent_;
  std::function<void()> disk_work_;
  std::function<void()> core_work_;
};

}  // namespace zuza
