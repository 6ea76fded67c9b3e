// The disk thread body on real threads: batch order, the limit and delivery
// of asynchronous jobs, stopping with requests in flight, the priority word
// of its log line and the life of its thread's accounting record. Run under
// the ThreadSanitizer build as well (-DZUZA_TSAN=ON).

#include "diskio/disk_io_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/strfmt.h"
#include "diskio/disk_test_job.h"
#include "files/thread_io_stats.h"
#include "jobs/job_test_support.h"
#include "platform/thread_record.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

using jobs_test::AsyncTrace;
using jobs_test::DiskJobOptions;
using jobs_test::Gate;
using jobs_test::JobRecord;
using jobs_test::PollUntil;
using jobs_test::QueueOwner;

using Strings = std::vector<std::string>;

constexpr int64_t kDriveId = 7;
constexpr uint64_t kNoLimit = UINT64_MAX;

class DiskIOWorkerTest : public testing::Test {
 protected:
  std::shared_ptr<DiskIOWorker> MakeWorker(uint64_t max_async_requests = 32, int64_t drive_id = kDriveId) {
    auto worker = std::make_shared<DiskIOWorker>(&completer_, "/data", drive_id, DriveType::kRotational,
                                                 max_async_requests, SettingsView(settings_));
    worker->Start();
    return worker;
  }
  // Queues a job with a wake-up; returns its address for SetAsyncDone.
  Worker::Job* Add(DiskIOWorker& worker, const std::string& name, DiskJobOptions options = {}) {
    options.trace = &trace_;
    Worker::Job* raw = nullptr;
    Worker::JobPtr job = jobs_test::MakeDiskJob(&record_, name, owner_.id(), std::move(options), &raw);
    worker.AddJob(job, true);
    return raw;
  }
  static DiskJobOptions Async() { return {.async = true}; }
  // What disk I/O does when a job's request is over.
  static void MarkDone(DiskIOWorker& worker, Worker::Job* job) {
    job->SetAsyncDone(true);
    worker.Wake();
  }
  static bool Has(const Strings& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  MainSettings settings_;
  JobRecord record_;
  AsyncTrace trace_;
  WorkCompleter completer_;
  QueueOwner owner_{&completer_};
};

TEST_F(DiskIOWorkerTest, ABatchRunsInDiskOrderAndOtherwiseInQueueOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int64_t>> jobs;  // file (-1: none) and position, queued as j0, j1, ...
    Strings expected;
  };
  const Case cases[] = {
      {"no position", {{-1, 0}, {-1, 0}, {-1, 0}}, {"j0", "j1", "j2"}},
      {"one file", {{1, 5}, {1, 2}}, {"j1", "j0"}},
      {"by file, then position", {{2, 1}, {1, 5}, {2, 0}, {1, 2}}, {"j3", "j1", "j2", "j0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobRecord record;
    auto worker = MakeWorker();
    const size_t before = owner_.arrivals();
    Gate gate;
    // Queued while the thread is held, so the test jobs make one batch.
    Worker::JobPtr blocker =
        jobs_test::MakeDiskJob(&record, "blocker", owner_.id(), {.base = {.gate = &gate}});
    worker->AddJob(blocker, true);
    ASSERT_TRUE(record.WaitForStarted(1));
    for (size_t i = 0; i < c.jobs.size(); ++i) {
      Worker::JobPtr job = jobs_test::MakeDiskJob(&record, "j" + std::to_string(i), owner_.id(),
                                                  {.file = c.jobs[i].first, .position = c.jobs[i].second});
      worker->AddJob(job, true);
    }
    gate.Open();
    ASSERT_TRUE(record.WaitForRan(c.jobs.size() + 1));
    Strings ran = record.ran();
    ran.erase(ran.begin());
    EXPECT_EQ(ran, c.expected);
    // The jobs report to this case's record: they go before it does.
    ASSERT_TRUE(owner_.WaitForArrivals(before + c.jobs.size() + 1));
    owner_.Drain();
  }
}

// Jobs taken from the queue at once share a batch number; a job queued once
// that batch is under way, and the rest of a batch sent back at the limit of
// waiting jobs, run under new ones; other threads have none.
TEST_F(DiskIOWorkerTest, JobsTakenTogetherShareABatchNumberThatNoOtherBatchHas) {
  auto worker = MakeWorker(1);
  std::mutex mutex;
  std::map<std::string, uint64_t> batch_of;
  auto noting = [&](const std::string& name, DiskJobOptions options = {}) {
    options.before_run = [&, name] {
      std::lock_guard<std::mutex> lock(mutex);
      batch_of[name] = DiskIOWorker::CurrentBatch();
    };
    return options;
  };
  Gate gate;
  Add(*worker, "blocker", noting("blocker", {.base = {.gate = &gate}}));
  ASSERT_TRUE(record_.WaitForStarted(1));
  Add(*worker, "together 1", noting("together 1"));
  Add(*worker, "together 2", noting("together 2"));
  Worker::Job* async = Add(*worker, "async", noting("async", Async()));
  Add(*worker, "sent back", noting("sent back"));
  gate.Open();
  ASSERT_TRUE(PollUntil([&] { return record_.ThreadOf("async") != 0; }));
  MarkDone(*worker, async);
  ASSERT_TRUE(record_.WaitForRan(5));
  Add(*worker, "later", noting("later"));
  ASSERT_TRUE(record_.WaitForRan(6));
  ASSERT_TRUE(owner_.WaitForArrivals(6));
  owner_.Drain();

  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_NE(batch_of["blocker"], 0u);
  EXPECT_EQ(batch_of["together 1"], batch_of["together 2"]);
  EXPECT_EQ(batch_of["together 1"], batch_of["async"]);
  const std::vector<uint64_t> distinct = {batch_of["blocker"], batch_of["together 1"], batch_of["sent back"],
                                          batch_of["later"]};
  EXPECT_EQ(std::set<uint64_t>(distinct.begin(), distinct.end()).size(), distinct.size());
  EXPECT_EQ(DiskIOWorker::CurrentBatch(), 0u);
}

TEST_F(DiskIOWorkerTest, AnAsynchronousJobCompletesOnlyOnceDoneAndSynchronousJobsDoNotWaitForIt) {
  auto worker = MakeWorker();
  Gate blocker_gate, sync_gate;
  Add(*worker, "blocker", {.base = {.gate = &blocker_gate}});
  ASSERT_TRUE(record_.WaitForStarted(1));
  Worker::Job* async = Add(*worker, "async", Async());
  Add(*worker, "sync 1", {.base = {.gate = &sync_gate}});
  Add(*worker, "sync 2");
  blocker_gate.Open();

  // Past its Run but not done, the asynchronous job lets the next one run.
  ASSERT_TRUE(PollUntil([&] { return record_.ThreadOf("sync 1") != 0; }));
  EXPECT_EQ(owner_.arrivals(), 1u);

  // Done while "sync 1" runs: delivered before the rest of the batch.
  MarkDone(*worker, async);
  sync_gate.Open();
  ASSERT_TRUE(owner_.WaitForArrivals(4));
  owner_.Drain();
  EXPECT_EQ(record_.completed(), (Strings{"blocker", "sync 1", "async", "sync 2"}));
  EXPECT_EQ(trace_.completed_early, 0);
}

TEST_F(DiskIOWorkerTest, AtTheLimitTheRestGoesBackToTheFrontUntilFewerJobsWait) {
  auto worker = MakeWorker(2);
  Gate gate;
  Add(*worker, "blocker", {.base = {.gate = &gate}});
  ASSERT_TRUE(record_.WaitForStarted(1));
  std::vector<Worker::Job*> jobs;
  for (int i = 1; i <= 5; ++i) jobs.push_back(Add(*worker, "a" + std::to_string(i), Async()));
  gate.Open();

  ASSERT_TRUE(PollUntil([&] { return worker->GetPendingJobCount() == 3; }));
  EXPECT_EQ(record_.started(), (Strings{"blocker", "a1", "a2"}));

  // The pass that delivers a1 took its list while two jobs still waited.
  MarkDone(*worker, jobs[0]);
  ASSERT_TRUE(owner_.WaitForArrivals(2));
  EXPECT_EQ(worker->GetPendingJobCount(), 3u);
  EXPECT_EQ(record_.started().size(), 3u);

  // The next pass finds one job waiting: a3 runs, a4 and a5 go back.
  worker->Wake();
  ASSERT_TRUE(PollUntil([&] { return record_.started().size() == 4 && worker->GetPendingJobCount() == 2; }));
  EXPECT_EQ(record_.started().back(), "a3");

  // Each later pass needs a wake-up of its own, as a finishing request gives.
  for (size_t i = 1; i < jobs.size(); ++i) {
    ASSERT_TRUE(PollUntil([&] {
      worker->Wake();
      return record_.ThreadOf("a" + std::to_string(i + 1)) != 0;
    }));
    MarkDone(*worker, jobs[i]);
  }
  ASSERT_TRUE(owner_.WaitForArrivals(6));
  owner_.Drain();
  EXPECT_EQ(record_.completed(), (Strings{"blocker", "a1", "a2", "a3", "a4", "a5"}));
  EXPECT_EQ(trace_.completed_early, 0);
}

TEST_F(DiskIOWorkerTest, TheLimitCountsAtLeastOneAndAWidenedNegativeSettingMeansNone) {
  struct Case {
    uint64_t limit;
    size_t started;  // of five asynchronous jobs, while none is done
  };
  for (const Case& c : {Case{0, 1}, Case{kNoLimit - 1, 5}}) {
    SCOPED_TRACE(c.limit);
    JobRecord record;
    auto worker = MakeWorker(c.limit);
    const size_t before = owner_.arrivals();
    std::vector<Worker::Job*> jobs;
    Gate gate;
    Worker::JobPtr blocker =
        jobs_test::MakeDiskJob(&record, "blocker", owner_.id(), {.base = {.gate = &gate}});
    worker->AddJob(blocker, true);
    ASSERT_TRUE(record.WaitForStarted(1));
    for (int i = 0; i < 5; ++i) {
      Worker::Job* raw = nullptr;
      Worker::JobPtr job =
          jobs_test::MakeDiskJob(&record, "a" + std::to_string(i), owner_.id(), Async(), &raw);
      worker->AddJob(job, true);
      jobs.push_back(raw);
    }
    gate.Open();
    ASSERT_TRUE(PollUntil([&] { return worker->GetPendingJobCount() == 5 - c.started; }));
    ASSERT_TRUE(record.WaitForRan(c.started + 1));
    EXPECT_EQ(record.started().size(), c.started + 1);

    for (size_t i = 0; i < jobs.size(); ++i) {
      ASSERT_TRUE(PollUntil([&] {
        worker->Wake();
        return record.ThreadOf("a" + std::to_string(i)) != 0;
      }));
      MarkDone(*worker, jobs[i]);
    }
    ASSERT_TRUE(owner_.WaitForArrivals(before + 6));
    owner_.Drain();
  }
}

TEST_F(DiskIOWorkerTest, AJobThatPassesItselfOnIsNeitherCompletedNorDeleted) {
  struct Case {
    const char* what;
    DiskJobOptions options;
  };
  const Case cases[] = {
      {"Run answers false", {.base = {.run_result = false}}},
      {"OnAsyncDone answers false", {.async = true, .async_done_result = false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobRecord record;
    auto worker = MakeWorker();
    Worker::Job* raw = nullptr;
    Worker::JobPtr job = jobs_test::MakeDiskJob(&record, "passed", owner_.id(), c.options, &raw);
    worker->AddJob(job, true);
    ASSERT_TRUE(record.WaitForRan(1));
    if (c.options.async) MarkDone(*worker, raw);
    // A job after it shows that the thread is done with it.
    Worker::JobPtr after = jobs_test::MakeDiskJob(&record, "after", owner_.id());
    worker->AddJob(after, true);
    ASSERT_TRUE(PollUntil([&] { return worker->GetLoad() == 0 && record.ran().size() == 2; }));
    worker.reset();
    owner_.Drain();
    EXPECT_EQ(record.completed(), Strings{"after"});
    EXPECT_EQ(record.deleted(), Strings{"after"});
    Worker::JobPtr owned(raw);  // the test took it over
  }
}

TEST_F(DiskIOWorkerTest, AStoppedDrivePoolWorkerCancelsItsWaitingJobsAndEndsOnlyOnceTheyAreDone) {
  auto worker = MakeWorker();
  Worker::Job* first = Add(*worker, "first", Async());
  Worker::Job* second = Add(*worker, "second", Async());
  ASSERT_TRUE(record_.WaitForRan(2));

  std::future<void> stopped = std::async(std::launch::async, [&] { worker->StopIfRunning(); });
  ASSERT_TRUE(PollUntil([&] { return trace_.TotalCancels() == 2; }));
  EXPECT_EQ(trace_.Cancels("first"), 1);
  EXPECT_EQ(trace_.Cancels("second"), 1);
  // Queued after the stop request: taken by the settling thread, never run.
  Add(*worker, "late");

  MarkDone(*worker, first);
  ASSERT_TRUE(PollUntil([&] { return Has(record_.deleted(), "first"); }));
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  MarkDone(*worker, second);
  stopped.get();
  worker.reset();
  EXPECT_EQ(trace_.TotalCancels(), 2);
  EXPECT_EQ(trace_.deleted_early, 0);
  EXPECT_EQ(owner_.arrivals(), 0u);
  EXPECT_EQ(record_.started(), (Strings{"first", "second"}));
  EXPECT_EQ(record_.deleted().size(), 3u);
}

TEST_F(DiskIOWorkerTest, AStoppedServiceWorkerDeliversItsWaitingJobOnceDoneThenEnds) {
  auto worker = MakeWorker();
  worker->SetRunPendingOnStop(true);
  Worker::Job* async = Add(*worker, "async", Async());
  ASSERT_TRUE(record_.WaitForRan(1));

  std::future<void> stopped = std::async(std::launch::async, [&] { worker->StopIfRunning(); });
  ASSERT_TRUE(PollUntil([&] { return !worker->IsRunning(); }));
  // Queued after the stop request: deleted, never run.
  Add(*worker, "late");
  MarkDone(*worker, async);
  stopped.get();
  ASSERT_TRUE(owner_.WaitForArrivals(1));
  owner_.Drain();
  EXPECT_EQ(record_.completed(), Strings{"async"});
  EXPECT_EQ(trace_.completed_early, 0);
  EXPECT_EQ(trace_.TotalCancels(), 0);

  worker.reset();
  EXPECT_EQ(record_.started(), Strings{"async"});
  EXPECT_EQ(record_.deleted(), (Strings{"late", "async"}));
}

TEST_F(DiskIOWorkerTest, TheStartLineNamesTheDriveAndThePriorityTheSettingAsksFor) {
  for (const auto& [low, word] : {std::pair(false, "normal"), std::pair(true, "low")}) {
    SCOPED_TRACE(word);
    settings_.disk_low_priority.store(low);
    ScopedLogMask mask(2);
    CaptureLog log;
    auto worker = MakeWorker(32, -2);
    const std::string start =
        FormatString("DISK_WORKER[%p]: diskio thread start, drive_id = 18446744073709551614, priority = %s",
                     worker.get(), word);
    const std::string stop =
        FormatString("DISK_WORKER[%p]: diskio thread stop, drive_id = 18446744073709551614", worker.get());
    ASSERT_TRUE(PollUntil([&] { return log.Contains(start); }));
    worker.reset();
    EXPECT_TRUE(log.Contains(stop));
  }
}

TEST_F(DiskIOWorkerTest, TheThreadsRecordLivesFromStartUntilTheWorkerIsDestroyed) {
  auto worker = std::make_shared<DiskIOWorker>(&completer_, "", kDriveId, DriveType::kUnknown, 32,
                                               SettingsView(settings_));
  EXPECT_EQ(worker->GetIoStats(), nullptr);
  const uint64_t thread = worker->Start();
  ThreadIoStatsRegistry& registry = ThreadIoStatsRegistry::Get();
  EXPECT_TRUE(registry.Contains(thread));
  EXPECT_EQ(worker->GetIoStats(), &registry.FindOrCreate(thread));

  // What the thread's file handles count lands in the worker's record.
  ThreadIoStats* seen = nullptr;
  Add(*worker, "io", {.before_run = [&] {
    seen = &registry.FindOrCreate(CurrentThreadId());
    seen->speedMeter.Add(100, 300);
  }});
  ASSERT_TRUE(owner_.WaitForArrivals(1));
  EXPECT_EQ(seen, worker->GetIoStats());

  worker->StopIfRunning();
  EXPECT_TRUE(registry.Contains(thread));
  worker.reset();
  EXPECT_FALSE(registry.Contains(thread));
}

TEST_F(DiskIOWorkerTest, AThreadGivenTheIdOfAStoppedWorkersThreadKeepsTheRecordThatWorkerLetsGo) {
  ThreadIoStatsRegistry& registry = ThreadIoStatsRegistry::Get();
  auto stopped = MakeWorker();
  stopped->StopIfRunning();
  // The C library hands a joined thread's id to a later thread as a rule,
  // but may not.
  std::shared_ptr<DiskIOWorker> later;
  for (int attempt = 0; attempt < 20 && !later; ++attempt) {
    auto candidate = MakeWorker();
    if (candidate->GetThreadId() == stopped->GetThreadId()) later = candidate;
  }
  if (!later) GTEST_SKIP() << "no thread id was reused";

  const uint64_t thread = later->GetThreadId();
  stopped.reset();
  ASSERT_TRUE(registry.Contains(thread));
  EXPECT_EQ(later->GetIoStats(), &registry.FindOrCreate(thread));
  Add(*later, "still counted", {.io_kind = 4});
  ASSERT_TRUE(owner_.WaitForArrivals(1));
  EXPECT_EQ(later->GetIoStats()->ioKindsSeen.load(), 4u);
  later.reset();
  EXPECT_FALSE(registry.Contains(thread));
}

}  // namespace

}  // namespace zuza
