#pragma once
// Plays the core message thread for a test that runs none: disk I/O's
// service-pool jobs (DiskIO::QueueJob) complete on a queue of the pump's,
// and Settle completes jobs on the test's thread until every job queued
// before the call has run and completed. The pump must go before disk I/O.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "diskio/disk_io.h"
#include "jobs/worker_job.h"

namespace zuza {

class CoreQueuePump {
 public:
  explicit CoreQueuePump(DiskIO& disk_io) : disk_io_(disk_io) {
    queue_ = disk_io_.RegisterCompletionQueue([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++wakes_;
      woken_.notify_all();
    });
    disk_io_.SetCoreQueueId(queue_);
  }
  CoreQueuePump(const CoreQueuePump&) = delete;
  CoreQueuePump& operator=(const CoreQueuePump&) = delete;

  void Settle() {
    bool completed = false;
    Worker::JobPtr marker(new MarkerJob(&completed));
    disk_io_.QueueJob(marker);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    uint64_t seen = 0;
    while (true) {
      disk_io_.ProcessCompletions(queue_);
      if (completed) return;
      std::unique_lock<std::mutex> lock(mutex_);
      if (!woken_.wait_until(lock, deadline, [&] { return wakes_ != seen; })) {
        ADD_FAILURE() << "the queued disk jobs did not finish";
        return;
      }
      seen = wakes_;
    }
  }

 private:
  // Runs last on the service pool: once it completes, every job queued
  // before it has run and completed.
  class MarkerJob : public Worker::Job {
   public:
    explicit MarkerJob(bool* completed) : completed_(completed) {}
    bool Run() override { return true; }
    void Complete() override { *completed_ = true; }

   private:
    bool* completed_;
  };

  DiskIO& disk_io_;
  uint32_t queue_ = 0;
  std::mutex mutex_;
  std::condition_variable woken_;
  uint64_t wakes_ = 0;  // guarded by mutex_
};

}  // namespace zuza
