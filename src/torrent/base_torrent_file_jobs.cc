// The work a torrent hands to other threads: its disk jobs on the drive's
// disk pool, and the files-controller job that stores its entry in the tree.

#include <memory>
#include <utility>

#include "base/log.h"
#include "core/core_sequence.h"
#include "diskio/disk_io.h"
#include "files_controller/vavo_files_controller.h"
#include "jobs/job_activity_monitor.h"
#include "jobs/job_activity_report.h"
#include "torrent/anon_job.h"
#include "torrent/base_torrent_file.h"
#include "torrent/torrent_fc_job.h"

namespace zuza {

void BaseTorrentFile::QueueDiskJob(TorrentJobPtr job, bool force) {
  // A removed torrent starts no new work; the job goes unrun.
  if (!job || (removed && !force)) return;
  if (!LOG_ASSERT(disk_io)) return;
  job->SetCompletionQueue(disk_io->GetCoreQueueId());
  if (controller) {
    if (std::shared_ptr<JobActivityMonitor> monitor = controller->GetActivityMonitor())
      job->SetActivity(Worker::Job::kDetectStuck, monitor);
  }
  {
    std::lock_guard<std::mutex> lock(disk_jobs_mutex_);
    if (disk_jobs_ == 0) disk_worker_ = disk_io->PickFreeWorker(drive_id);
    ++disk_jobs_;
    job->BindToDiskWorker(disk_worker_);
  }
  // A job the pool refuses is destroyed in AddJob, which counts it gone.
  Worker::JobPtr queued(job.release());
  disk_io->AddJob(queued, drive_id, true);
}

void BaseTorrentFile::DiskJobGone() {
  std::lock_guard<std::mutex> lock(disk_jobs_mutex_);
  if (LOG_ASSERT(disk_jobs_ > 0)) --disk_jobs_;
}

void BaseTorrentFile::ReportProgress(int32_t activity, uint64_t offset) {
  if (!controller || name.empty()) return;
  if (std::shared_ptr<JobActivityMonitor> monitor = controller->GetActivityMonitor()) {
    monitor->SetActivityNote(activity, DescribeJobWithOffset(name, static_cast<int64_t>(offset)));
  }
}

void BaseTorrentFile::QueueAnonJob(std::function<void()> disk_work, std::function<void()> completion, bool force) {
  QueueDiskJob(TorrentJobPtr(new AnonJob(this, std::move(disk_work), std::move(completion))), force);
}

void BaseTorrentFile::UpdateVavoTreeFileEntry(std::shared_ptr<VavoPeer> peer, uint32_t have) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!LOG_ASSERT(controller)) return;
  auto insert = [this, peer = std::move(peer), have] { InsertFileEntryFromPeer(peer, have); };
  controller->QueueJobNormal(VavoFilesController::EntryJobPtr(new FCJob(this, nullptr, std::move(insert))));
}

}  // namespace zuza
