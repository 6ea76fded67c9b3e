#include "jobs/worker.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "base/strfmt.h"
#include "jobs/job_test_support.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

using jobs_test::Gate;
using jobs_test::JobRecord;
using jobs_test::MakeJob;
using jobs_test::QueueOwner;
using jobs_test::TestJob;
using jobs_test::TestJobOptions;

using Strings = std::vector<std::string>;

class WorkerTest : public testing::Test {
 protected:
  // A job on the test's queue.
  Worker::JobPtr Job(const std::string& name, TestJobOptions options = {}) {
    Worker::JobPtr job = MakeJob(&record_, name, options);
    job->SetCompletionQueue(owner_.id());
    return job;
  }
  void Add(Worker& worker, const std::string& name, bool wake, TestJobOptions options = {}) {
    Worker::JobPtr job = Job(name, options);
    worker.AddJob(job, wake);
    EXPECT_FALSE(job);
  }

  JobRecord record_;
  WorkCompleter completer_;
  QueueOwner owner_{&completer_};
};

TEST_F(WorkerTest, RunsJobsInOrderAndTakesTheListInBatches) {
  auto worker = std::make_shared<Worker>(&completer_);
  EXPECT_NE(worker->Start(), 0u);
  EXPECT_EQ(worker->GetLoad(), 0u);

  Gate gate;
  Add(*worker, "a", true, {.gate = &gate});
  ASSERT_TRUE(record_.WaitForStarted(1));
  // Added while a batch runs: they wait for the next one.
  Add(*worker, "b", true);
  Add(*worker, "c", true);
  EXPECT_EQ(worker->GetLoad(), 3u);
  EXPECT_EQ(record_.started(), Strings{"a"});

  gate.Open();
  ASSERT_TRUE(owner_.WaitForArrivals(3));
  EXPECT_EQ(record_.ran(), (Strings{"a", "b", "c"}));
  owner_.Drain();
  EXPECT_EQ(record_.completed(), (Strings{"a", "b", "c"}));
  EXPECT_TRUE(jobs_test::PollUntil([&] { return worker->GetLoad() == 0; }));
  worker->Stop();
}

TEST_F(WorkerTest, LoadCountsTheBatchInHandAndTheQueue) {
  auto worker = std::make_shared<Worker>(&completer_);
  worker->Start();
  Gate gate;
  // Queued without a wake-up, then taken together.
  Add(*worker, "x", false);
  Add(*worker, "y", false, {.gate = &gate});
  Add(*worker, "z", false);
  worker->Wake();
  ASSERT_TRUE(record_.WaitForStarted(2));
  EXPECT_EQ(worker->GetLoad(), 2u);  // y and z in hand
  Add(*worker, "w", false);
  EXPECT_EQ(worker->GetLoad(), 3u);

  gate.Open();
  worker->Wake();
  ASSERT_TRUE(owner_.WaitForArrivals(4));
  EXPECT_EQ(record_.ran(), (Strings{"x", "y", "z", "w"}));
  worker->Stop();
}

TEST_F(WorkerTest, JobThatPassesItselfOnIsNeitherCompletedNorDeleted) {
  auto worker = std::make_shared<Worker>(&completer_);
  worker->Start();
  Worker::JobPtr job = Job("passed", {.run_result = false});
  Worker::Job* raw = job.get();
  worker->AddJob(job, true);
  ASSERT_TRUE(record_.WaitForRan(1));
  // Worker::Stop joins the thread, so whatever it did with the job is done.
  worker->Stop();
  owner_.Drain();
  EXPECT_TRUE(record_.completed().empty());
  EXPECT_TRUE(record_.deleted().empty());
  Worker::JobPtr cleanup(raw);
}

// Records the kernel id of the thread that runs it.
class TidJob : public Worker::Job {
 public:
  TidJob(std::atomic<pid_t>* tid, uint32_t queue) : tid_(tid) { SetCompletionQueue(queue); }
  bool Run() override {
    tid_->store(static_cast<pid_t>(syscall(SYS_gettid)));
    return true;
  }
  void Complete() override {}

 private:
  std::atomic<pid_t>* tid_;
};

// The state letter of a thread of this process ('S' while it sleeps).
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');
  return name_end == std::string::npos || name_end + 2 >= text.size() ? '?' : text[name_end + 2];
}

// Run with runPendingOnStop off and on.
class WorkerStopTest : public WorkerTest, public testing::WithParamInterface<bool> {
 protected:
  std::shared_ptr<Worker> StartedWorker() {
    auto worker = std::make_shared<Worker>(&completer_);
    worker->SetRunPendingOnStop(GetParam());
    worker->Start();
    return worker;
  }
};

TEST_P(WorkerStopTest, JobsTakenAfterTheStopRunOnlyWhenAsked) {
  std::shared_ptr<Worker> worker = StartedWorker();
  // Idle: the thread has run a job and sleeps in its wait, so the jobs
  // below are taken by the pass that the stop wakes.
  std::atomic<pid_t> tid{0};
  Worker::JobPtr probe(new TidJob(&tid, owner_.id()));
  worker->AddJob(probe, true);
  ASSERT_TRUE(jobs_test::PollUntil([&] { return tid.load() != 0 && worker->GetLoad() == 0; }));
  ASSERT_TRUE(jobs_test::PollUntil([&] { return ThreadState(tid.load()) == 'S'; }));

  Add(*worker, "p", false);
  Add(*worker, "q", false);
  worker->Stop();
  owner_.Drain();
  if (GetParam()) {
    EXPECT_EQ(record_.ran(), (Strings{"p", "q"}));
    EXPECT_EQ(record_.completed(), (Strings{"p", "q"}));
  } else {
    EXPECT_TRUE(record_.ran().empty());
    EXPECT_EQ(record_.deleted(), (Strings{"p", "q"}));
  }
  EXPECT_EQ(worker->GetLoad(), 0u);
}

TEST_P(WorkerStopTest, JobsAddedDuringTheLastBatchAreDeletedByStop) {
  std::shared_ptr<Worker> worker = StartedWorker();
  Gate gate;
  Add(*worker, "last", true, {.gate = &gate});
  ASSERT_TRUE(record_.WaitForStarted(1));
  Add(*worker, "late", false);

  // Stop waits for the batch that runs; it is released from here.
  std::thread stopper([&] { worker->Stop(); });
  ASSERT_TRUE(jobs_test::PollUntil([&] { return !worker->IsRunning(); }));
  gate.Open();
  stopper.join();
  owner_.Drain();
  EXPECT_EQ(record_.ran(), Strings{"last"});
  EXPECT_EQ(record_.completed(), Strings{"last"});
  EXPECT_EQ(record_.deleted(), (Strings{"late", "last"}));
}

INSTANTIATE_TEST_SUITE_P(RunPendingOnStop, WorkerStopTest, testing::Bool());

TEST_F(WorkerTest, DestroyingAWorkerThatNeverStartedDeletesItsJobs) {
  std::atomic<uint32_t> mask{2};
  SetLogMaskSource(&mask);
  CaptureLog log;
  auto worker = std::make_shared<Worker>(&completer_);
  const std::string address = FormatString("%p", static_cast<void*>(worker.get()));
  Add(*worker, "never", false);
  worker.reset();
  SetLogMaskSource(nullptr);

  EXPECT_TRUE(record_.ran().empty());
  EXPECT_EQ(record_.deleted(), Strings{"never"});
  EXPECT_EQ(log.Lines(), (Strings{"WORKER[" + address + "]: created", "WORKER[" + address + "]: deleted"}));
}

TEST_F(WorkerTest, JobWithoutCompletionQueueStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Worker worker(&completer_);
  EXPECT_DEATH(
      {
        Worker::JobPtr job = MakeJob(&record_, "unset");
        worker.AddJob(job, false);
      },
      "assert failed");
}

}  // namespace

}  // namespace zuza
