#pragma once
// A job that holds the worker running it until the test releases it: queued
// on the disk I/O service pool's one worker, it keeps the jobs queued behind
// it (a report's preparation, a file sender's load) waiting.

#include <future>
#include <utility>

#include "jobs/worker_job.h"

namespace zuza::feedback_test {

class BlockingJob final : public Worker::Job {
 public:
  explicit BlockingJob(std::shared_future<void> release) : release_(std::move(release)) {}
  bool Run() override {
    release_.wait();
    return true;
  }
  void Complete() override {}

 private:
  std::shared_future<void> release_;
};

}  // namespace zuza::feedback_test
