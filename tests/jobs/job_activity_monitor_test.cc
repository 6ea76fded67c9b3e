#include "jobs/job_activity_monitor.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/strfmt.h"
#include "jobs/job_activity_report.h"
#include "jobs/job_test_support.h"
#include "platform/clock_cache.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

using jobs_test::JobRecord;
using jobs_test::MakeJob;

using Activity = Worker::Job::Activity;
using JobSet = std::set<Worker::Job*>;
using Strings = std::vector<std::string>;

class JobActivityMonitorTest : public testing::Test {
 protected:
  JobActivityMonitorTest() { RefreshClockCache(); }

  void Advance(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
  }
  std::shared_ptr<JobActivityMonitor> MakeMonitor(int32_t timeout) {
    return std::make_shared<JobActivityMonitor>(timeout);
  }
  Worker::JobPtr WatchedJob(const std::string& description, Activity activity,
                            const std::shared_ptr<JobActivityMonitor>& monitor) {
    Worker::JobPtr job = MakeJob(&record_, description);
    job->SetActivity(activity, monitor);
    return job;
  }
  // Queued and started as a worker does it.
  Worker::JobPtr RunningJob(const std::string& description, Activity activity,
                            const std::shared_ptr<JobActivityMonitor>& monitor) {
    Worker::JobPtr job = WatchedJob(description, activity, monitor);
    job->NotifyQueued();
    job->Execute();
    return job;
  }
  static std::string DetectionLine(Worker::Job* job, const std::string& description) {
    return FormatString("Detected stuck job[%p]: jobs_test::TestJob(%s)", static_cast<void*>(job),
                        description.c_str());
  }

  FakeClock clock_;
  JobRecord record_;  // declared before the jobs of each test
};

TEST_F(JobActivityMonitorTest, FollowsAJobFromQueueToFinish) {
  auto monitor = MakeMonitor(60);
  Worker::JobPtr job = WatchedJob("file", Worker::Job::kHashing, monitor);
  EXPECT_EQ(monitor->GetPendingCount(Worker::Job::kHashing), 0u);
  job->NotifyQueued();
  EXPECT_EQ(monitor->GetPendingCount(Worker::Job::kHashing), 1u);
  EXPECT_EQ(monitor->GetRunningSince(job.get()), -1);

  Advance(3);
  job->Execute();
  EXPECT_EQ(monitor->GetPendingCount(Worker::Job::kHashing), 0u);
  EXPECT_EQ(monitor->GetRunningSince(job.get()), CachedNowSeconds.load());

  job->FinishActivity();
  EXPECT_EQ(monitor->GetRunningSince(job.get()), -1);
  // A start without a queueing never takes the count below zero.
  job->Execute();
  EXPECT_EQ(monitor->GetPendingCount(Worker::Job::kHashing), 0u);
}

TEST_F(JobActivityMonitorTest, StuckAtTheTimeoutAndLoggedOnce) {
  auto monitor = MakeMonitor(60);
  Worker::JobPtr job = RunningJob("big.iso", Worker::Job::kHashing, monitor);
  CaptureLog log;

  Advance(59);
  StuckJobSets sets = monitor->DetectStuckJobs();
  EXPECT_TRUE(sets.stuck.empty());
  EXPECT_TRUE(log.Lines().empty());

  Advance(1);
  sets = monitor->DetectStuckJobs();
  EXPECT_EQ(sets.stuck, JobSet{job.get()});
  EXPECT_EQ(sets.newlyStuck, JobSet{job.get()});
  EXPECT_EQ(log.Lines(), Strings{DetectionLine(job.get(), "big.iso")});

  for (int pass = 0; pass < 3; ++pass) {
    Advance(1);
    sets = monitor->DetectStuckJobs();
    EXPECT_EQ(sets.stuck, JobSet{job.get()});
    EXPECT_TRUE(sets.newlyStuck.empty());
  }
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(monitor->GetStuckJobs(), JobSet{job.get()});
  EXPECT_TRUE(monitor->GetNewlyStuckJobs().empty());
}

TEST_F(JobActivityMonitorTest, WhichJobsCanBeStuck) {
  CaptureLog log;
  auto monitor = MakeMonitor(60);
  Worker::JobPtr unwatched = WatchedJob("script", Worker::Job::kRunningScript, monitor);
  unwatched->SetDetectStuck(false);
  unwatched->NotifyQueued();
  unwatched->Execute();
  Worker::JobPtr placeholder = RunningJob("piece", Worker::Job::kDetectStuck, monitor);
  EXPECT_EQ(monitor->GetRunningSince(placeholder.get()), CachedNowSeconds.load());

  Advance(100000);
  EXPECT_EQ(monitor->DetectStuckJobs().stuck, JobSet{placeholder.get()});

  auto immediate = MakeMonitor(0);
  Worker::JobPtr fresh = RunningJob("fresh", Worker::Job::kHashing, immediate);
  EXPECT_EQ(immediate->DetectStuckJobs().stuck, JobSet{fresh.get()});

  auto never = MakeMonitor(2147483647);
  Worker::JobPtr old = RunningJob("old", Worker::Job::kHashing, never);
  Advance(1000000000);
  EXPECT_TRUE(never->DetectStuckJobs().stuck.empty());
}

TEST_F(JobActivityMonitorTest, FinishedStuckJobLeavesAtOnce) {
  auto monitor = MakeMonitor(60);
  Worker::JobPtr hashing = RunningJob("a.bin", Worker::Job::kHashing, monitor);
  Worker::JobPtr silent = RunningJob("", Worker::Job::kReadFromDisk, monitor);
  Advance(60);
  CaptureLog log;
  EXPECT_EQ(monitor->DetectStuckJobs().stuck.size(), 2u);
  // A job without a description has no text.
  EXPECT_EQ(monitor->GetStuckJobTexts(), Strings{"Hashing file: a.bin"});

  hashing->FinishActivity();
  EXPECT_EQ(monitor->GetStuckJobs(), JobSet{silent.get()});
  EXPECT_TRUE(monitor->GetStuckJobTexts().empty());
}

TEST_F(JobActivityMonitorTest, DeletingAJobDetachesIt) {
  auto monitor = MakeMonitor(60);
  // Queued and deleted unstarted (a stopping worker): the count goes back.
  Worker::JobPtr queued = WatchedJob("queued", Worker::Job::kHashing, monitor);
  queued->NotifyQueued();
  EXPECT_EQ(monitor->GetPendingCount(Worker::Job::kHashing), 1u);
  queued.reset();
  EXPECT_EQ(monitor->GetPendingCount(Worker::Job::kHashing), 0u);

  // Started, stuck and deleted without its completion (a discarded queue).
  Worker::JobPtr running = RunningJob("running", Worker::Job::kHashing, monitor);
  Worker::Job* const address = running.get();
  Advance(60);
  monitor->DetectStuckJobs();
  running.reset();
  EXPECT_EQ(monitor->GetRunningSince(address), -1);
  EXPECT_TRUE(monitor->GetStuckJobs().empty());
  Advance(60);
  EXPECT_TRUE(monitor->DetectStuckJobs().stuck.empty());
  EXPECT_TRUE(monitor->GetStuckJobTexts().empty());
  EXPECT_EQ(monitor->GetPendingCount(Worker::Job::kHashing), 0u);
}

TEST_F(JobActivityMonitorTest, QueueingAgainForgetsTheRun) {
  auto monitor = MakeMonitor(60);
  Worker::JobPtr job = RunningJob("again", Worker::Job::kHashing, monitor);
  Advance(60);
  monitor->DetectStuckJobs();
  job->NotifyQueued();
  EXPECT_EQ(monitor->GetRunningSince(job.get()), -1);
  EXPECT_TRUE(monitor->GetStuckJobs().empty());
  EXPECT_EQ(monitor->GetPendingCount(Worker::Job::kHashing), 1u);
}

TEST_F(JobActivityMonitorTest, ItemsAreASetOfTexts) {
  auto monitor = MakeMonitor(60);
  monitor->AddActivityItem(Worker::Job::kMergingTree, "b/c");
  monitor->AddActivityItem(Worker::Job::kMergingTree, "b/c");
  monitor->AddActivityItem(Worker::Job::kNoActivity, "ignored");
  monitor->AddActivityItem(Worker::Job::kMergingTree, "");
  EXPECT_EQ(monitor->BuildReport().GetRows().at(Worker::Job::kMergingTree).info, "b/c");
  monitor->RemoveActivityItem(Worker::Job::kMergingTree, "b/c");
  EXPECT_TRUE(monitor->BuildReport().IsEmpty());
}

TEST_F(JobActivityMonitorTest, MergeAddsStateAndTakesOnlyRecentNotes) {
  auto target = MakeMonitor(2147483647);
  auto source = MakeMonitor(60);
  source->SetActivityNote(Worker::Job::kReadFromDisk, "old note");
  Advance(60);
  source->SetActivityNote(Worker::Job::kWriteToDisk, "new note");
  source->AddActivityItem(Worker::Job::kMergingTree, "tree item");
  Worker::JobPtr queued = WatchedJob("queued", Worker::Job::kRescanning, source);
  queued->NotifyQueued();

  target->Merge(source);
  target->Merge(nullptr);
  target->Merge(target);
  EXPECT_EQ(target->GetStuckTimeout(), 60);
  EXPECT_EQ(target->GetPendingCount(Worker::Job::kRescanning), 1u);

  const JobActivityReport report = target->BuildReport();
  const auto& rows = report.GetRows();
  EXPECT_EQ(rows.at(Worker::Job::kReadFromDisk).info, "");
  EXPECT_EQ(rows.at(Worker::Job::kWriteToDisk).info, "new note");
  EXPECT_EQ(rows.at(Worker::Job::kMergingTree).info, "tree item");
  EXPECT_EQ(rows.at(Worker::Job::kRescanning).pending, 1u);
  // The source's notes were consumed.
  EXPECT_EQ(source->BuildReport().GetRows().at(Worker::Job::kWriteToDisk).info, "");
}

TEST_F(JobActivityMonitorTest, MergedRunningJobsStayReportableAfterTheyAreDeleted) {
  auto target = MakeMonitor(2147483647);
  auto source = MakeMonitor(300);
  Worker::JobPtr job = RunningJob("merged.dat", Worker::Job::kHashing, source);
  Advance(400);
  target->Merge(source);
  // Detached from its own monitor only; the merged copy is never read through it.
  job.reset();
  const JobActivityReport report = target->BuildReport();
  EXPECT_EQ(report.GetRows().at(Worker::Job::kHashing).info, "merged.dat, works too long (400 secs)");
}

}  // namespace

}  // namespace zuza
