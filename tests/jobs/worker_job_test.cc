#include "jobs/worker_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "jobs/job_activity_monitor.h"
#include "jobs/job_counter.h"
#include "jobs/job_test_support.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

using jobs_test::JobRecord;
using jobs_test::MakeJob;
using jobs_test::TestOrderedJob;

using Activity = Worker::Job::Activity;

TEST(WorkerJobTest, FreshJobHasTheDefaults) {
  JobRecord record;
  Worker::JobPtr job = MakeJob(&record, "");
  Worker::JobPtr other = MakeJob(&record, "");
  Worker::Job& base = *job;
  EXPECT_EQ(base.GetCompletionQueue(), 0xFFFFFFFFu);
  EXPECT_EQ(base.GetActivity(), Worker::Job::kNoActivity);
  EXPECT_EQ(base.Worker::Job::GetDescription(), "");
  EXPECT_EQ(base.Worker::Job::GetWorkerHint(), -1);
  EXPECT_FALSE(base.IsBefore(other));
  EXPECT_FALSE(base.IsBeforeOnDisk(other));
  EXPECT_TRUE(base.ReadyToComplete());
  EXPECT_FALSE(base.IsAsync());
  EXPECT_TRUE(base.OnAsyncDone());
  EXPECT_EQ(base.GetIoKind(), 1);
  EXPECT_TRUE(base.IsDetectStuck());
  EXPECT_EQ(base.GetOrderType(), typeid(Worker::Job));
}

TEST(WorkerJobTest, SetActivityReplacesOnlyNoneAndThePlaceholder) {
  struct Case {
    Activity current;
    Activity requested;
    bool with_monitor;
    Activity expected;
    const char* log_line;  // null: nothing logged
  };
  const Case cases[] = {
      {Worker::Job::kDetectStuck, Worker::Job::kRecheckingFile, true, Worker::Job::kRecheckingFile, nullptr},
      {Worker::Job::kRecheckingFile, Worker::Job::kDetectStuck, true, Worker::Job::kRecheckingFile, nullptr},
      {Worker::Job::kRecheckingFile, Worker::Job::kRunningScript, true, Worker::Job::kRecheckingFile,
       "Attempt to change activity from rechecking_file(4) to running_script(5)"},
      {Worker::Job::kRecheckingFile, Worker::Job::kRecheckingFile, true, Worker::Job::kRecheckingFile, nullptr},
      {Worker::Job::kNoActivity, Worker::Job::kRecheckingFile, false, Worker::Job::kNoActivity, nullptr},
      {Worker::Job::kHashing, Worker::Job::kNoActivity, true, Worker::Job::kHashing, nullptr},
  };
  auto monitor = std::make_shared<JobActivityMonitor>(60);
  for (const Case& c : cases) {
    JobRecord record;
    Worker::JobPtr job = MakeJob(&record, "");
    job->SetActivity(c.current, monitor);
    CaptureLog log;
    job->SetActivity(c.requested, c.with_monitor ? monitor : nullptr);
    EXPECT_EQ(job->GetActivity(), c.expected) << c.current << " -> " << c.requested;
    if (c.log_line) {
      EXPECT_EQ(log.Lines(), std::vector<std::string>{c.log_line});
    } else {
      EXPECT_TRUE(log.Lines().empty()) << c.current << " -> " << c.requested;
    }
  }
}

TEST(WorkerJobTest, HooksDoNothingOnceTheMonitorIsGone) {
  JobRecord record;
  Worker::JobPtr job = MakeJob(&record, "a");
  auto monitor = std::make_shared<JobActivityMonitor>(60);
  job->SetActivity(Worker::Job::kHashing, monitor);
  monitor.reset();
  job->NotifyQueued();
  EXPECT_TRUE(job->Execute());
  job->FinishActivity();
  job->SetActivityText(Worker::Job::kHashing, "note");
  EXPECT_EQ(record.ran(), std::vector<std::string>{"a"});
}

TEST(WorkerJobTest, TypeNameIsTheDynamicClassComputedOnce) {
  JobRecord record;
  Worker::JobPtr inner = MakeJob(&record, "inner");
  std::atomic<int64_t> counter{0};
  RefCountingJob wrapper(inner, &counter);
  const char* first = wrapper.GetTypeName();
  EXPECT_STREQ(first, "RefCountingJob");
  EXPECT_EQ(wrapper.GetTypeName(), first);

  Worker::JobPtr plain = MakeJob(&record, "plain");
  EXPECT_STREQ(plain->GetTypeName(), "jobs_test::TestJob");
  // Once per class, not per job: a state sync queues a million jobs, and
  // each held the text of its own. It outlives the job that asked.
  const char* text = plain->GetTypeName();
  plain.reset();
  Worker::JobPtr another = MakeJob(&record, "another");
  EXPECT_EQ(another->GetTypeName(), text);
  EXPECT_STREQ(text, "jobs_test::TestJob");
}

TEST(WorkerJobTest, OrderedJobsBecomeReadyInNumberOrderOnce) {
  JobRecord record;
  auto sequence = std::make_shared<Worker::JobSequence>();
  TestOrderedJob job0(sequence, &record, "0");
  TestOrderedJob job1(sequence, &record, "1");
  TestOrderedJob job2(sequence, &record, "2");
  EXPECT_EQ(job2.GetSequenceNumber(), 2u);
  EXPECT_EQ(sequence->next_to_issue, 3u);

  EXPECT_FALSE(job2.ReadyToComplete());
  EXPECT_FALSE(job1.ReadyToComplete());
  EXPECT_TRUE(job0.ReadyToComplete());
  EXPECT_FALSE(job2.ReadyToComplete());
  EXPECT_TRUE(job1.ReadyToComplete());
  EXPECT_TRUE(job2.ReadyToComplete());
  EXPECT_FALSE(job2.ReadyToComplete());
  EXPECT_EQ(sequence->next_to_complete, 3u);
}

TEST(WorkerJobTest, IsBeforeComparesOrderedJobsOnly) {
  JobRecord record;
  auto first_sequence = std::make_shared<Worker::JobSequence>();
  auto second_sequence = std::make_shared<Worker::JobSequence>();
  Worker::JobPtr a(new TestOrderedJob(first_sequence, &record, "a0"));
  Worker::JobPtr b(new TestOrderedJob(first_sequence, &record, "a1"));
  Worker::JobPtr c(new TestOrderedJob(second_sequence, &record, "b0"));
  Worker::JobPtr plain = MakeJob(&record, "plain");
  Worker::JobPtr empty;

  EXPECT_TRUE(a->IsBefore(b));
  EXPECT_FALSE(b->IsBefore(a));
  // Different sequences compare by number alone.
  EXPECT_TRUE(c->IsBefore(b));
  EXPECT_FALSE(a->IsBefore(c));
  EXPECT_FALSE(a->IsBefore(plain));
  EXPECT_FALSE(plain->IsBefore(a));
  EXPECT_FALSE(a->IsBefore(empty));

  // Numbers compare as signed values.
  first_sequence->next_to_issue = 0x80000000u;
  Worker::JobPtr negative(new TestOrderedJob(first_sequence, &record, "negative"));
  EXPECT_TRUE(negative->IsBefore(a));
}

// Reads the shared counter when the inner job is destroyed.
class CounterProbeJob : public Worker::Job {
 public:
  CounterProbeJob(std::atomic<int64_t>* counter, int64_t* seen) : counter_(counter), seen_(seen) {}
  ~CounterProbeJob() override { *seen_ = counter_->load(); }
  bool Run() override { return true; }
  void Complete() override {}
  int64_t GetWorkerHint() const override { return 5; }

 private:
  std::atomic<int64_t>* counter_;
  int64_t* seen_;
};

TEST(WorkerJobTest, CountingWrappersHoldTheCounterWhileTheyLive) {
  std::atomic<int64_t> counter{0};
  int64_t seen_by_first = -1;
  int64_t seen_by_second = -1;
  auto sequence = std::make_shared<Worker::JobSequence>();

  Worker::JobPtr inner(new CounterProbeJob(&counter, &seen_by_first));
  auto first = std::make_unique<RefCountingJob>(inner, &counter);
  EXPECT_FALSE(inner);
  Worker::JobPtr ordered_inner(new CounterProbeJob(&counter, &seen_by_second));
  auto second = std::make_unique<RefCountingOrderedJob>(sequence, ordered_inner, &counter);
  EXPECT_EQ(counter.load(), 2);
  EXPECT_EQ(sequence->next_to_issue, 1u);

  // Only the plain wrapper forwards the hint.
  EXPECT_EQ(first->GetWorkerHint(), 5);
  EXPECT_EQ(second->GetWorkerHint(), -1);

  // The counter is lowered before the inner job goes.
  first.reset();
  EXPECT_EQ(seen_by_first, 1);  // the ordered wrapper still lives
  second.reset();
  EXPECT_EQ(seen_by_second, 0);
  EXPECT_EQ(counter.load(), 0);
}

}  // namespace

}  // namespace zuza
