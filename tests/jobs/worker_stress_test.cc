// Many jobs from several threads through the pool, watched by a monitor that
// another thread inspects all along; meant to run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "codec/benc_list.h"
#include "jobs/job_activity_monitor.h"
#include "jobs/job_activity_report.h"
#include "jobs/job_counter.h"
#include "jobs/job_test_support.h"
#include "jobs/worker_pool.h"
#include "platform/clock_cache.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

constexpr int kSubmitters = 4;
constexpr int kOrderedPerSubmitter = 600;
constexpr int kPlainPerSubmitter = 600;

// Records its number on completion; the owner thread is the only writer.
class NumberedJob : public Worker::Job {
 public:
  NumberedJob(std::vector<int>* completed, int number) : completed_(completed), number_(number) {}
  bool Run() override { return true; }
  void Complete() override { completed_->push_back(number_); }
  std::string GetDescription() const override { return "job " + std::to_string(number_); }

 private:
  std::vector<int>* completed_;
  int number_;
};

TEST(WorkerStressTest, JobsFromSeveralThreadsAllCompleteInTheirOrder) {
  // Every watched job counts as stuck at once, so type names and descriptions
  // are read from the inspecting thread while the jobs run.
  CaptureLog log;
  auto monitor = std::make_shared<JobActivityMonitor>(0);
  auto pool = std::make_shared<WorkerPool>(4);
  jobs_test::QueueOwner owner(pool.get());
  pool->SetDefaultCompletionQueue(owner.id());
  JobCounter counter(pool);

  std::vector<std::vector<int>> ordered(kSubmitters);
  std::vector<int> plain;
  std::atomic<int> async_completed{0};

  std::atomic<bool> submitting{true};
  std::thread inspector([&] {
    while (submitting.load()) {
      monitor->DetectStuckJobs();
      monitor->GetStuckJobTexts();
      BencodedList report = SerializeJobActivityMonitor(*monitor);
      RefreshClockCache();
    }
  });

  std::vector<std::thread> submitters;
  for (int s = 0; s < kSubmitters; ++s) {
    submitters.emplace_back([&, s] {
      // This thread alone issues the numbers of its sequence.
      auto sequence = std::make_shared<Worker::JobSequence>();
      for (int i = 0; i < kOrderedPerSubmitter; ++i) {
        Worker::JobPtr job(new NumberedJob(&ordered[s], i));
        EXPECT_TRUE(counter.PostOrdered(job, sequence));
      }
      for (int i = 0; i < kPlainPerSubmitter; ++i) {
        if (i % 2) {
          Worker::JobPtr job(new NumberedJob(&plain, i));
          job->SetActivity(Worker::Job::kReadFromDisk, monitor);
          pool->AddJob(job, owner.id());
        } else {
          pool->RunAsync([] {}, [&] { ++async_completed; });
        }
      }
    });
  }
  for (std::thread& submitter : submitters) submitter.join();

  const size_t total = kSubmitters * (kOrderedPerSubmitter + kPlainPerSubmitter);
  size_t completed = 0;
  while (completed < total) {
    ASSERT_TRUE(owner.WaitForArrivals(std::min(owner.arrivals() + 1, total)));
    owner.Drain();
    completed = plain.size() + async_completed.load();
    for (const std::vector<int>& numbers : ordered) completed += numbers.size();
  }
  submitting = false;
  inspector.join();

  for (const std::vector<int>& numbers : ordered) {
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kOrderedPerSubmitter));
    for (int i = 0; i < kOrderedPerSubmitter; ++i) ASSERT_EQ(numbers[i], i);
  }
  EXPECT_TRUE(counter.IsIdle());
  EXPECT_EQ(monitor->GetPendingCount(Worker::Job::kReadFromDisk), 0u);
  EXPECT_TRUE(monitor->DetectStuckJobs().stuck.empty());
  pool->Stop();
}

}  // namespace

}  // namespace zuza
