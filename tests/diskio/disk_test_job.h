#pragma once
// A test job for disk threads: a jobs_test::TestJob that may be asynchronous,
// has a kind of work and a position on disk, may run a hook on the disk thread
// before its Run proper, and reports to an AsyncTrace what it saw of its
// asynchronous part. The test marks an asynchronous job done (SetAsyncDone,
// then a wake-up of its worker) and must not touch it afterwards.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "jobs/job_test_support.h"

namespace zuza {

namespace jobs_test {

// Kept by the test: the jobs it describes may be gone.
class AsyncTrace {
 public:
  void Cancelled(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++cancels_[name];
  }
  int Cancels(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancels_[name];
  }
  int TotalCancels() {
    std::lock_guard<std::mutex> lock(mutex_);
    int total = 0;
    for (const auto& [name, count] : cancels_) total += count;
    return total;
  }

  // Asynchronous jobs completed, or deleted after Run, before they were done.
  std::atomic<int> completed_early{0};
  std::atomic<int> deleted_early{0};

 private:
  std::mutex mutex_;
  std::map<std::string, int> cancels_;
};

struct DiskJobOptions {
  TestJobOptions base = {};
  bool async = false;
  bool async_done_result = true;  // what OnAsyncDone answers
  int32_t io_kind = 1;
  int file = -1;  // -1: no position on disk
  int64_t position = 0;
  std::function<void()> before_run = nullptr;  // on the disk thread, first thing in Run
  AsyncTrace* trace = nullptr;
};

class DiskTestJob : public TestJob {
 public:
  DiskTestJob(JobRecord* record, std::string name, DiskJobOptions options)
      : TestJob(record, name, options.base), name_(std::move(name)), options_(std::move(options)) {}
  ~DiskTestJob() override {
    if (options_.async && ran_ && !IsAsyncDone() && options_.trace) ++options_.trace->deleted_early;
  }

  bool Run() override {
    ran_ = true;
    if (options_.before_run) options_.before_run();
    return TestJob::Run();
  }
  void Complete() override {
    if (options_.async && !IsAsyncDone() && options_.trace) ++options_.trace->completed_early;
    TestJob::Complete();
  }
  bool OnAsyncDone() override { return options_.async_done_result; }
  bool IsAsync() const override { return options_.async; }
  void CancelAsync() override {
    if (options_.trace) options_.trace->Cancelled(name_);
  }
  int32_t GetIoKind() const override { return options_.io_kind; }
  // File first, then position: a strict order over jobs that have both.
  bool IsBeforeOnDisk(const Worker::JobPtr& other) const override {
    const auto* disk = dynamic_cast<const DiskTestJob*>(other.get());
    if (!disk || options_.file < 0 || disk->options_.file < 0) return false;
    return std::pair(options_.file, options_.position) <
           std::pair(disk->options_.file, disk->options_.position);
  }

 private:
  std::string name_;
  DiskJobOptions options_;
  bool ran_ = false;  // the disk thread only
};

// A disk test job on the given completion queue; *raw (when given) keeps its
// address for marking it done.
inline Worker::JobPtr MakeDiskJob(JobRecord* record, const std::string& name, uint32_t queue,
                                  DiskJobOptions options = {}, Worker::Job** raw = nullptr) {
  Worker::JobPtr job(new DiskTestJob(record, name, std::move(options)));
  job->SetCompletionQueue(queue);
  if (raw) *raw = job.get();
  return job;
}

}  // namespace jobs_test

}  // namespace zuza
