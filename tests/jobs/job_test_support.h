#pragma once
// Helpers of the job tests: a gate that holds a job's Run until the test opens
// it, a record of what ran and completed where, a completion-queue owner that
// counts arrivals, and a job whose Run and Complete report to that record.
// Every wait is bounded and waits on a condition.

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobs/work_completer.h"
#include "jobs/worker_job.h"

namespace zuza {

namespace jobs_test {

constexpr std::chrono::seconds kWaitLimit{20};

// Something the test waits for; any thread may change it.
class Condition {
 public:
  template <typename Change>
  void Update(Change change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change();
    changed_.notify_all();
  }
  // False when the predicate is still false after kWaitLimit.
  template <typename Predicate>
  bool WaitUntil(Predicate predicate) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, predicate);
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Polls a value that has no notification of its own, yielding in between.
template <typename Predicate>
bool PollUntil(Predicate predicate) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

class Gate {
 public:
  void Open() {
    condition_.Update([this] { open_ = true; });
  }
  bool Wait() {
    return condition_.WaitUntil([this] { return open_; });
  }

 private:
  Condition condition_;
  bool open_ = false;
};

// What the test jobs did, in order.
class JobRecord {
 public:
  void Started(const std::string& name, uint64_t thread) {
    condition_.Update([&] {
      started_.push_back(name);
      run_threads_.push_back(thread);
    });
  }
  void Ran(const std::string& name) {
    condition_.Update([&] { ran_.push_back(name); });
  }
  void Completed(const std::string& name) {
    condition_.Update([&] { completed_.push_back(name); });
  }
  void Deleted(const std::string& name) {
    condition_.Update([&] { deleted_.push_back(name); });
  }
  bool WaitForStarted(size_t n) {
    return condition_.WaitUntil([&] { return started_.size() >= n; });
  }
  bool WaitForRan(size_t n) {
    return condition_.WaitUntil([&] { return ran_.size() >= n; });
  }
  bool WaitForDeleted(size_t n) {
    return condition_.WaitUntil([&] { return deleted_.size() >= n; });
  }
  std::vector<std::string> started() { return Copy(started_); }
  std::vector<std::string> ran() { return Copy(ran_); }
  std::vector<std::string> completed() { return Copy(completed_); }
  std::vector<std::string> deleted() { return Copy(deleted_); }
  // The thread that ran the named job; 0 when it has not started.
  uint64_t ThreadOf(const std::string& name) {
    std::lock_guard<std::mutex> lock(condition_.mutex());
    for (size_t i = 0; i < started_.size(); ++i)
      if (started_[i] == name) return run_threads_[i];
    return 0;
  }

 private:
  std::vector<std::string> Copy(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> lock(condition_.mutex());
    return names;
  }

  Condition condition_;
  std::vector<std::string> started_;
  std::vector<uint64_t> run_threads_;
  std::vector<std::string> ran_;
  std::vector<std::string> completed_;
  std::vector<std::string> deleted_;
};

// Options of a TestJob.
struct TestJobOptions {
  Gate* gate = nullptr;  // Run waits for it
  int64_t hint = -1;
  bool run_result = true;
};

class TestJob : public Worker::Job {
 public:
  TestJob(JobRecord* record, std::string name, TestJobOptions options = {})
      : record_(record), name_(std::move(name)), options_(options) {}
  ~TestJob() override { record_->Deleted(name_); }

  bool Run() override {
    record_->Started(name_, static_cast<uint64_t>(pthread_self()));
    if (options_.gate) options_.gate->Wait();
    record_->Ran(name_);
    return options_.run_result;
  }
  void Complete() override { record_->Completed(name_); }
  int64_t GetWorkerHint() const override { return options_.hint; }
  std::string GetDescription() const override { return name_; }

 private:
  JobRecord* record_;
  std::string name_;
  TestJobOptions options_;
};

class TestOrderedJob : public Worker::OrderedJob {
 public:
  TestOrderedJob(std::shared_ptr<Worker::JobSequence> sequence, JobRecord* record, std::string name,
                 TestJobOptions options = {})
      : Worker::OrderedJob(std::move(sequence)), inner_(record, std::move(name), options) {}

  bool Run() override { return inner_.Run(); }
  void Complete() override { inner_.Complete(); }
  int64_t GetWorkerHint() const override { return inner_.GetWorkerHint(); }

 private:
  TestJob inner_;
};

inline Worker::JobPtr MakeJob(JobRecord* record, const std::string& name, TestJobOptions options = {}) {
  return Worker::JobPtr(new TestJob(record, name, options));
}

// An owner thread's side of one completion queue: the wake callback counts
// arrivals; the test drains on its own thread.
class QueueOwner {
 public:
  explicit QueueOwner(WorkCompleter* completer)
      : completer_(completer), id_(completer->RegisterCompletionQueue([this] {
          arrivals_condition_.Update([this] { ++arrivals_; });
        })) {}

  uint32_t id() const { return id_; }
  size_t arrivals() {
    std::lock_guard<std::mutex> lock(arrivals_condition_.mutex());
    return arrivals_;
  }
  bool WaitForArrivals(size_t n) {
    return arrivals_condition_.WaitUntil([&] { return arrivals_ >= n; });
  }
  void Drain() { completer_->ProcessCompletions(id_); }

 private:
  WorkCompleter* completer_;
  Condition arrivals_condition_;
  size_t arrivals_ = 0;
  uint32_t id_;
};

}  // namespace jobs_test

}  // namespace zuza
