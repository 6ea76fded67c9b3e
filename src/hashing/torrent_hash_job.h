#pragma once
// TorrentHashJob: hashes one chunk of a file into the file's TorrentHasher on
// the general worker pool, and completes on the thread that drains the pool's
// default completion queue (the core message thread). The chunk counts
// against the hashing budget from the job's making to its completion; the
// completion then wakes the file's drive pool, whose waiting indexing job may
// read on.
//
// The job holds the hasher weakly: when the file's reader has gone, the job
// hashes nothing and only gives back its charge. A job that is never
// completed (refused or dropped by a stopping pool) gives it back when it is
// deleted, so the budget never keeps bytes of chunks that no longer exist.

#include <cstdint>
#include <memory>
#include <string>

#include "jobs/worker_job.h"

namespace zuza {

class DiskBuffer;
class HashingBudget;
class JobActivityMonitor;
class TorrentHasher;

class TorrentHashJob final : public Worker::Job {
 public:
  // Charges the budget with the chunk's size; without a budget the job does
  // nothing.
  TorrentHashJob(std::shared_ptr<HashingBudget> budget, const std::shared_ptr<TorrentHasher>& hasher,
                 std::shared_ptr<DiskBuffer> chunk, uint64_t offset, std::string path);
  ~TorrentHashJob() override;

  bool Run() override;
  void Complete() override;
  // Scanning, indexing and hashing.
  int32_t GetIoKind() const override { return 2; }
  std::string GetDescription() const override;

  // The last HashChunk answer: false when a piece could not be encrypted.
  bool GetResult() const { return result_; }

 private:
  void ReleaseCharge();

  std::weak_ptr<TorrentHasher> hasher_;
  const std::shared_ptr<DiskBuffer> chunk_;
  const uint64_t offset_;
  const std::shared_ptr<HashingBudget> budget_;
  bool result_ = true;
  bool charged_ = false;
  const std::string path_;
};

// Makes the chunk's hash job, links it to the monitor (activity hashing) and
// hands it to the system's worker pool; when the pool is gone the job is
// dropped.
void QueueHashJob(const std::shared_ptr<HashingBudget>& budget, const std::shared_ptr<TorrentHasher>& hasher,
                  std::shared_ptr<DiskBuffer> chunk, uint64_t offset,
                  const std::shared_ptr<JobActivityMonitor>& monitor, const std::string& path);

}  // namespace zuza
