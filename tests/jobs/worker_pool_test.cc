#include "jobs/worker_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "jobs/job_counter.h"
#include "jobs/job_test_support.h"

namespace zuza {

namespace {

using jobs_test::Gate;
using jobs_test::JobRecord;
using jobs_test::MakeJob;
using jobs_test::QueueOwner;
using jobs_test::TestOrderedJob;

using Strings = std::vector<std::string>;

// A pool whose default completion queue is the test's.
struct PoolFixture {
  explicit PoolFixture(int32_t workers) : pool(std::make_shared<WorkerPool>(workers)), owner(pool.get()) {
    pool->SetDefaultCompletionQueue(owner.id());
  }
  ~PoolFixture() { pool->Stop(); }

  uint64_t ThreadOfWorker(size_t index) const { return pool->GetWorkers()[index]->GetThreadId(); }

  JobRecord record;  // outlives the pool, which may delete jobs
  std::shared_ptr<WorkerPool> pool;
  QueueOwner owner;
};

TEST(WorkerPoolTest, SizeComesFromTheSettingOrTheOnlineProcessors) {
  EXPECT_EQ(WorkerPool(3).GetWorkers().size(), 3u);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const size_t expected = online > 0 ? static_cast<size_t>(online) : 1;
  EXPECT_EQ(WorkerPool(0).GetWorkers().size(), expected);
  EXPECT_EQ(WorkerPool(-1).GetWorkers().size(), expected);
}

TEST(WorkerPoolTest, UnhintedJobsGoToTheLeastLoadedWorker) {
  struct Case {
    uint64_t loads[3];
    size_t expected;
  };
  const Case cases[] = {{{2, 0, 0}, 1}, {{3, 1, 1}, 1}, {{2, 2, 2}, 0}, {{1, 2, 0}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.loads[0] << "," << c.loads[1] << "," << c.loads[2]);
    PoolFixture fixture(3);
    Gate gates[3];
    size_t held = 0;
    for (int64_t worker = 0; worker < 3; ++worker) {
      // A job held by its gate in hand, the rest queued behind it.
      for (uint64_t n = 0; n < c.loads[worker]; ++n) {
        const std::string name = "w" + std::to_string(worker) + "." + std::to_string(n);
        Gate* gate = n == 0 ? &gates[worker] : nullptr;
        Worker::JobPtr job = MakeJob(&fixture.record, name, {.gate = gate, .hint = worker});
        fixture.pool->AddJob(job);
        if (gate) {
          ASSERT_TRUE(fixture.record.WaitForStarted(++held));
        }
      }
      ASSERT_EQ(fixture.pool->GetWorkers()[worker]->GetLoad(), c.loads[worker]);
    }

    Worker::JobPtr probe = MakeJob(&fixture.record, "probe");
    fixture.pool->AddJob(probe);
    for (Gate& gate : gates) gate.Open();
    ASSERT_TRUE(fixture.record.WaitForRan(c.loads[0] + c.loads[1] + c.loads[2] + 1));
    EXPECT_EQ(fixture.record.ThreadOf("probe"), fixture.ThreadOfWorker(c.expected));
  }
}

TEST(WorkerPoolTest, HintsPinJobsAndLargeHintsTakeTheLastWorker) {
  PoolFixture fixture(4);
  const struct {
    int64_t hint;
    size_t worker;
  } cases[] = {{0, 0}, {1, 1}, {3, 3}, {7, 3}, {-5, 3}};
  size_t ran = 0;
  for (const auto& c : cases) {
    const std::string name = "hint" + std::to_string(c.hint);
    Worker::JobPtr job = MakeJob(&fixture.record, name, {.hint = c.hint});
    fixture.pool->AddJob(job);
    ASSERT_TRUE(fixture.record.WaitForRan(++ran));
    EXPECT_EQ(fixture.record.ThreadOf(name), fixture.ThreadOfWorker(c.worker)) << name;
  }
}

TEST(WorkerPoolTest, RunAsyncRunsOnAPoolThreadAndCompletesOnTheOwner) {
  PoolFixture fixture(2);
  std::atomic<uint64_t> work_thread{0};
  uint64_t complete_thread = 0;
  fixture.pool->RunAsync([&] { work_thread = static_cast<uint64_t>(pthread_self()); },
                         [&] { complete_thread = static_cast<uint64_t>(pthread_self()); });
  ASSERT_TRUE(fixture.owner.WaitForArrivals(1));
  EXPECT_TRUE(work_thread == fixture.ThreadOfWorker(0) || work_thread == fixture.ThreadOfWorker(1));
  EXPECT_EQ(complete_thread, 0u);
  fixture.owner.Drain();
  EXPECT_EQ(complete_thread, static_cast<uint64_t>(pthread_self()));

  std::future<void> done = fixture.pool->RunAsync([] {});
  done.get();
  std::future<void> failed = fixture.pool->RunAsync([] { throw std::runtime_error("failed"); });
  EXPECT_THROW(failed.get(), std::runtime_error);
}

TEST(WorkerPoolTest, StoppedPoolRunsNothing) {
  PoolFixture fixture(2);
  fixture.pool->Stop();
  bool ran = false;
  fixture.pool->RunAsync([&] { ran = true; }, [&] { ran = true; });
  std::future<void> refused = fixture.pool->RunAsync([&] { ran = true; });
  try {
    refused.get();
    ADD_FAILURE() << "the future of a refused closure became ready";
  } catch (const std::future_error& error) {
    EXPECT_EQ(error.code(), std::future_errc::broken_promise);
  }

  Worker::JobPtr kept = MakeJob(&fixture.record, "kept");
  fixture.pool->AddJob(kept, fixture.owner.id());
  EXPECT_TRUE(kept);
  Worker::JobPtr dropped = MakeJob(&fixture.record, "dropped");
  fixture.pool->AddJob(dropped);
  EXPECT_FALSE(dropped);
  EXPECT_EQ(fixture.record.deleted(), Strings{"dropped"});

  fixture.owner.Drain();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(fixture.record.ran().empty());
}

TEST(WorkerPoolTest, StopFinishesTheRunningBatchAndDeletesQueuedJobs) {
  PoolFixture fixture(1);
  Gate gate;
  Worker::JobPtr running = MakeJob(&fixture.record, "running", {.gate = &gate});
  fixture.pool->AddJob(running);
  ASSERT_TRUE(fixture.record.WaitForStarted(1));
  Worker::JobPtr queued = MakeJob(&fixture.record, "queued");
  fixture.pool->AddJob(queued);

  std::thread stopper([&] { fixture.pool->Stop(); });
  ASSERT_TRUE(jobs_test::PollUntil([&] { return !fixture.pool->GetWorkers()[0]->IsRunning(); }));
  gate.Open();
  stopper.join();
  fixture.owner.Drain();
  EXPECT_EQ(fixture.record.completed(), Strings{"running"});
  EXPECT_EQ(fixture.record.deleted(), (Strings{"queued", "running"}));
}

TEST(JobCounterTest, IsIdleOnlyOnceEveryPostedJobIsGone) {
  PoolFixture fixture(2);
  JobCounter counter(fixture.pool);
  EXPECT_TRUE(counter.IsIdle());
  for (const char* name : {"one", "two"}) {
    Worker::JobPtr job = MakeJob(&fixture.record, name);
    EXPECT_TRUE(counter.Post(job, fixture.owner.id()));
    EXPECT_FALSE(job);
  }
  ASSERT_TRUE(fixture.owner.WaitForArrivals(2));
  EXPECT_FALSE(counter.IsIdle());
  fixture.owner.Drain();
  EXPECT_EQ(fixture.record.completed().size(), 2u);
  EXPECT_TRUE(counter.IsIdle());
}

TEST(JobCounterTest, OrderedPostsCompleteInPostingOrder) {
  PoolFixture fixture(4);
  JobCounter counter(fixture.pool);
  auto sequence = std::make_shared<Worker::JobSequence>();
  Gate gate;
  Strings names;
  for (int i = 0; i < 4; ++i) {
    names.push_back(std::to_string(i));
    // The first one is held, so the others finish before it.
    Worker::JobPtr job = MakeJob(&fixture.record, names.back(), {.gate = i == 0 ? &gate : nullptr});
    ASSERT_TRUE(counter.PostOrdered(job, sequence));
  }
  EXPECT_EQ(sequence->next_to_issue, 4u);
  ASSERT_TRUE(fixture.record.WaitForRan(3));
  gate.Open();
  ASSERT_TRUE(fixture.owner.WaitForArrivals(4));
  fixture.owner.Drain();
  EXPECT_EQ(fixture.record.completed(), names);
  EXPECT_TRUE(counter.IsIdle());
}

TEST(JobCounterTest, RefusedPostHandsTheJobBackAndLeavesNoTrace) {
  auto fixture = std::make_unique<PoolFixture>(1);
  JobCounter counter(fixture->pool);
  JobRecord record;
  auto sequence = std::make_shared<Worker::JobSequence>();

  fixture->pool->Stop();
  Worker::JobPtr job = MakeJob(&record, "refused");
  Worker::Job* const original = job.get();
  EXPECT_FALSE(counter.Post(job, fixture->owner.id()));
  EXPECT_EQ(job.get(), original);
  EXPECT_FALSE(counter.PostOrdered(job, sequence));
  EXPECT_EQ(job.get(), original);
  EXPECT_EQ(sequence->next_to_issue, 0u);
  EXPECT_TRUE(counter.IsIdle());

  // A destroyed pool refuses too.
  fixture.reset();
  EXPECT_FALSE(counter.Post(job, 0));
  EXPECT_FALSE(counter.PostOrdered(job, sequence));
  EXPECT_EQ(job.get(), original);
  EXPECT_TRUE(record.deleted().empty());
}

}  // namespace

}  // namespace zuza
