#include "torrent/torrent_fc_job.h"

#include <utility>

#include "base/log.h"

namespace zuza {

BaseTorrentFile::FCJob::FCJob(BaseTorrentFile* torrent, std::function<void()> disk_work,
                              std::function<void()> core_work)
    : torrent_(torrent), disk_work_(std::move(disk_work)), core_work_(std::move(core_work)) {
  LOG_ASSERT(disk_work_ || core_work_);
  // On the torrent's entry, as a job made from that entry is.
  path = torrent_->path;
  entry = torrent_->entry_ref;
  check_path = false;
  torrent_->AddRef();
}

BaseTorrentFile::FCJob::~FCJob() { torrent_->Release(); }

JobState BaseTorrentFile::FCJob::Setup(FilesControllerAccess* /*controller*/) {
  if (disk_work_) return JobState::kPerformDisk;
  if (core_work_) core_work_();
  return JobState::kSkip;
}

bool BaseTorrentFile::FCJob::Perform(FilesControllerAccess* /*controller*/) {
  disk_work_();
  return true;
}

void BaseTorrentFile::FCJob::Complete(FilesControllerAccess* /*controller*/) {
  if (core_work_) core_work_();
}

}  // namespace zuza
