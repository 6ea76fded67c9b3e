#include "hashing/torrent_hash_job.h"

#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "files/disk_buffer.h"
#include "hashing/hashing_budget.h"
#include "hashing/torrent_hasher.h"
#include "jobs/job_activity_report.h"
#include "jobs/worker_pool.h"

namespace zuza {

TorrentHashJob::TorrentHashJob(std::shared_ptr<HashingBudget> budget,
                               const std::shared_ptr<TorrentHasher>& hasher,
                               std::shared_ptr<DiskBuffer> chunk, uint64_t offset, std::string path)
    : chunk_(std::move(chunk)), offset_(offset), budget_(std::move(budget)), path_(std::move(path)) {
  if (!budget_) return;
  hasher_ = hasher;
  budget_->Charge(static_cast<uint32_t>(chunk_->size()));
  charged_ = true;
}

TorrentHashJob::~TorrentHashJob() {
  ReleaseCharge();
}

void TorrentHashJob::ReleaseCharge() {
  if (!charged_) return;
  charged_ = false;
  budget_->Release(static_cast<uint32_t>(chunk_->size()));
}

bool TorrentHashJob::Run() {
  if (const std::shared_ptr<TorrentHasher> hasher = hasher_.lock())
    result_ = hasher->HashChunk(chunk_->Payload(), offset_);
  return true;
}

void TorrentHashJob::Complete() {
  // Released before the wake, so that the woken reader sees the budget as
  // this job leaves it.
  ReleaseCharge();
  const std::shared_ptr<TorrentHasher> hasher = hasher_.lock();
  if (!hasher || hasher->GetDriveId() == -1) return;
  if (const std::shared_ptr<DiskIO> disk_io = budget_->GetOwner()->disk_io())
    disk_io->WakeDrivePool(hasher->GetDriveId());
}

std::string TorrentHashJob::GetDescription() const {
  return DescribeJobWithOffset(path_, static_cast<int64_t>(offset_));
}

void QueueHashJob(const std::shared_ptr<HashingBudget>& budget, const std::shared_ptr<TorrentHasher>& hasher,
                  std::shared_ptr<DiskBuffer> chunk, uint64_t offset,
                  const std::shared_ptr<JobActivityMonitor>& monitor, const std::string& path) {
  Worker::JobPtr job(new TorrentHashJob(budget, hasher, std::move(chunk), offset, path));
  job->SetActivity(Worker::Job::kHashing, monitor);
  const std::shared_ptr<WorkerPool> pool = budget ? budget->GetOwner()->worker_pool() : nullptr;
  if (pool) pool->AddJob(job);
}

}  // namespace zuza
