#include "jobs/work_completer.h"

#include <gtest/gtest.h>

#include <memory>

#include "jobs/job_test_support.h"

namespace zuza {

namespace {

using jobs_test::Gate;
using jobs_test::JobRecord;
using jobs_test::MakeJob;
using jobs_test::QueueOwner;
using jobs_test::TestJob;
using jobs_test::TestOrderedJob;

using Strings = std::vector<std::string>;

// Hands a finished job to the completer as a worker does, deleting what it
// leaves in the pointer.
void Deliver(WorkCompleter& completer, Worker::JobPtr job, uint32_t queue) {
  job->SetCompletionQueue(queue);
  completer.OnJobDone(job);
}

TEST(WorkCompleterTest, IdsCountUpAndAreNeverReused) {
  WorkCompleter completer;
  EXPECT_EQ(completer.RegisterCompletionQueue([] {}), 0u);
  EXPECT_EQ(completer.RegisterCompletionQueue([] {}), 1u);
  completer.UnregisterCompletionQueue(1);
  EXPECT_EQ(completer.RegisterCompletionQueue([] {}), 2u);
}

TEST(WorkCompleterTest, JobsForQueuesThatAcceptNothingAreLeftToTheWorker) {
  JobRecord record;
  WorkCompleter completer;
  const uint32_t unregistered = completer.RegisterCompletionQueue([] {});
  completer.UnregisterCompletionQueue(unregistered);
  for (uint32_t queue : {unregistered, 77u}) {
    Worker::JobPtr job = MakeJob(&record, "left");
    job->SetCompletionQueue(queue);
    completer.OnJobDone(job);
    EXPECT_TRUE(job);
    completer.ProcessCompletions(queue);
  }
  EXPECT_TRUE(record.completed().empty());
}

TEST(WorkCompleterTest, PlainJobsCompleteInArrivalOrderAndOrderedJobsByNumber) {
  JobRecord record;
  WorkCompleter completer;
  QueueOwner owner(&completer);
  for (const char* name : {"A", "B", "C"}) Deliver(completer, MakeJob(&record, name), owner.id());
  owner.Drain();
  EXPECT_EQ(record.completed(), (Strings{"A", "B", "C"}));

  auto sequence = std::make_shared<Worker::JobSequence>();
  Worker::JobPtr first(new TestOrderedJob(sequence, &record, "0"));
  Worker::JobPtr second(new TestOrderedJob(sequence, &record, "1"));
  Deliver(completer, std::move(second), owner.id());
  Deliver(completer, std::move(first), owner.id());
  owner.Drain();
  EXPECT_EQ(record.completed(), (Strings{"A", "B", "C", "0", "1"}));
  EXPECT_EQ(record.deleted(), record.completed());
}

TEST(WorkCompleterTest, OrderedJobsFinishingOutOfOrderCompleteInSequence) {
  JobRecord record;
  WorkCompleter completer;
  QueueOwner owner(&completer);
  auto sequence = std::make_shared<Worker::JobSequence>();
  Gate gates[3];
  std::vector<std::shared_ptr<Worker>> workers;
  for (int i = 0; i < 3; ++i) {
    workers.push_back(std::make_shared<Worker>(&completer));
    workers.back()->Start();
    Worker::JobPtr job(new TestOrderedJob(sequence, &record, std::to_string(i), {.gate = &gates[i]}));
    job->SetCompletionQueue(owner.id());
    workers.back()->AddJob(job, true);
  }

  // Runs finish 2, 0, 1, with one drain after each arrival.
  gates[2].Open();
  ASSERT_TRUE(owner.WaitForArrivals(1));
  owner.Drain();
  EXPECT_TRUE(record.completed().empty());

  gates[0].Open();
  ASSERT_TRUE(owner.WaitForArrivals(2));
  owner.Drain();
  EXPECT_EQ(record.completed(), Strings{"0"});

  gates[1].Open();
  ASSERT_TRUE(owner.WaitForArrivals(3));
  owner.Drain();
  EXPECT_EQ(record.completed(), (Strings{"0", "1", "2"}));
  for (auto& worker : workers) worker->Stop();
}

TEST(WorkCompleterTest, UnregisteringDeletesUndeliveredJobsWithoutCompletion) {
  JobRecord record;
  WorkCompleter completer;
  QueueOwner owner(&completer);
  auto sequence = std::make_shared<Worker::JobSequence>();
  Worker::JobPtr never(new TestOrderedJob(sequence, &record, "never"));  // number 0 never arrives
  Deliver(completer, Worker::JobPtr(new TestOrderedJob(sequence, &record, "held")), owner.id());
  owner.Drain();
  Deliver(completer, MakeJob(&record, "plain"), owner.id());

  completer.UnregisterCompletionQueue(owner.id());
  EXPECT_EQ(record.deleted(), (Strings{"held", "plain"}));
  owner.Drain();
  EXPECT_TRUE(record.completed().empty());
}

TEST(WorkCompleterTest, DestructionDeletesUndeliveredJobs) {
  JobRecord record;
  {
    WorkCompleter completer;
    QueueOwner owner(&completer);
    Deliver(completer, MakeJob(&record, "undelivered"), owner.id());
  }
  EXPECT_EQ(record.deleted(), Strings{"undelivered"});
  EXPECT_TRUE(record.completed().empty());
}

// On completion queues a follow-up job on the same worker and queue, and
// waits until it has arrived, so it arrives during the drain.
class RequeueingJob : public TestJob {
 public:
  RequeueingJob(JobRecord* record, QueueOwner* owner, Worker* worker, bool* arrived)
      : TestJob(record, "first"), record_(record), owner_(owner), worker_(worker), arrived_(arrived) {}
  void Complete() override {
    TestJob::Complete();
    Worker::JobPtr next = MakeJob(record_, "second");
    next->SetCompletionQueue(GetCompletionQueue());
    worker_->AddJob(next, true);
    *arrived_ = owner_->WaitForArrivals(2);
  }

 private:
  JobRecord* record_;
  QueueOwner* owner_;
  Worker* worker_;
  bool* arrived_;
};

TEST(WorkCompleterTest, JobQueuedByACompletionIsCompletedByALaterDrain) {
  JobRecord record;
  WorkCompleter completer;
  QueueOwner owner(&completer);
  auto worker = std::make_shared<Worker>(&completer);
  worker->Start();
  bool arrived = false;
  Worker::JobPtr job(new RequeueingJob(&record, &owner, worker.get(), &arrived));
  job->SetCompletionQueue(owner.id());
  worker->AddJob(job, true);
  ASSERT_TRUE(owner.WaitForArrivals(1));

  owner.Drain();
  EXPECT_TRUE(arrived);
  EXPECT_EQ(record.completed(), Strings{"first"});
  owner.Drain();
  EXPECT_EQ(record.completed(), (Strings{"first", "second"}));
  worker->Stop();
}

}  // namespace

}  // namespace zuza
