// Disk I/O's pools on real threads: pools per drive and their growth,
// anonymous pools, the choice of worker, asynchronous requests, the service
// pool's stop, removal while jobs run, and the per-drive figures. Run under
// the ThreadSanitizer build as well (-DZUZA_TSAN=ON).

#include "diskio/disk_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/strfmt.h"
#include "diskio/disk_io_worker.h"
#include "diskio/disk_test_job.h"
#include "files/thread_io_stats.h"
#include "jobs/job_test_support.h"
#include "platform/thread_record.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

using jobs_test::AsyncTrace;
using jobs_test::DiskJobOptions;
using jobs_test::Gate;
using jobs_test::JobRecord;
using jobs_test::PollUntil;
using jobs_test::QueueOwner;

using Strings = std::vector<std::string>;

constexpr int64_t kNoSuchDrive = 4242;

class DiskIOTest : public testing::Test {
 protected:
  DiskIOTest() { RegisterSettings(settings_.get()); }

  void SetUp() override {
    disk_io_ = std::make_shared<DiskIO>(settings_, SettingsView(g_main_settings));
    owner_ = std::make_unique<QueueOwner>(disk_io_.get());
  }
  // The workers go before the clock a test installed and before the record
  // their jobs report to.
  void TearDown() override { disk_io_.reset(); }

  Worker::JobPtr Job(const std::string& name, DiskJobOptions options = {}, Worker::Job** raw = nullptr) {
    options.trace = &trace_;
    return jobs_test::MakeDiskJob(&record_, name, owner_->id(), std::move(options), raw);
  }
  void Add(int64_t drive_id, const std::string& name, DiskJobOptions options = {}) {
    Worker::JobPtr job = Job(name, std::move(options));
    disk_io_->AddJob(job, drive_id, true);
    EXPECT_FALSE(job);
  }
  // Runs a job with the hint on the drive's pool and answers the thread it
  // ran on.
  uint64_t RunOn(int64_t drive_id, int64_t hint, DiskJobOptions options = {}) {
    const std::string name = "job" + std::to_string(next_job_++);
    const size_t before = owner_->arrivals();
    options.base.hint = hint;
    Add(drive_id, name, std::move(options));
    EXPECT_TRUE(owner_->WaitForArrivals(before + 1));
    return record_.ThreadOf(name);
  }
  std::string Line(const char* format) { return FormatString(format, disk_io_.get()); }

  JobRecord record_;
  AsyncTrace trace_;
  // Outlive the disk threads, which log until they are joined.
  ScopedLogMask mask_{2};
  CaptureLog log_;
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  std::unique_ptr<QueueOwner> owner_;
  std::shared_ptr<DiskIO> disk_io_;
  int next_job_ = 0;
};

TEST_F(DiskIOTest, TheConstructorMakesTheServicePoolAndLogsIt) {
  log_.Clear();
  auto disk_io = std::make_shared<DiskIO>(settings_, SettingsView(g_main_settings));
  const std::string create = FormatString(
      "DISKIO[%p]: Create diskio pool for drive with id 18446744073709551614, path: , type: 0, size: 1",
      disk_io.get());
  const std::string created = FormatString("DISKIO[%p]: created", disk_io.get());
  const Strings lines = log_.Lines();
  const auto create_at = std::find(lines.begin(), lines.end(), create);
  const auto created_at = std::find(lines.begin(), lines.end(), created);
  ASSERT_NE(create_at, lines.end());
  ASSERT_NE(created_at, lines.end());
  EXPECT_LT(create_at, created_at);
  EXPECT_EQ(disk_io->GetDriveType(DiskIO::kServiceDriveId), DriveType::kUnknown);
  EXPECT_EQ(disk_io->GetDriveLoads().count(DiskIO::kServiceDriveId), 1u);

  const std::string deleted = FormatString("DISKIO[%p]: deleted", disk_io.get());
  disk_io.reset();
  EXPECT_TRUE(log_.Contains(deleted));
}

TEST_F(DiskIOTest, PathsOnOneDriveShareAPoolThatGrowsButNeverShrinks) {
  TempDir dir;
  const std::string first = dir.WriteFile("first", "1");
  const std::string second = dir.WriteFile("second", "2");
  const DriveInfo drive = ProbeDriveInfo(first);
  log_.Clear();

  const int64_t id = disk_io_->GetDriveIdForPath(first, 1);
  EXPECT_EQ(id, drive.id);
  EXPECT_EQ(disk_io_->GetDriveIdForPath(second, 3), id);
  EXPECT_EQ(disk_io_->GetDriveIdForPath(first, 2), id);
  EXPECT_EQ(disk_io_->GetDriveType(id), drive.type);

  EXPECT_EQ(log_.CountLines("Create diskio pool"), 1u);
  EXPECT_TRUE(log_.Contains(FormatString(
      "DISKIO[%p]: Create diskio pool for drive with id %Lu, path: %s, type: %d, size: 1", disk_io_.get(),
      static_cast<uint64_t>(id), first.c_str(), static_cast<int32_t>(drive.type))));
  EXPECT_EQ(log_.CountLines("Resize diskio pool"), 1u);
  EXPECT_TRUE(log_.Contains(
      FormatString("DISKIO[%p]: Resize diskio pool for drive with id %Lu, path: %s, old size: 1, new size: 3",
                   disk_io_.get(), static_cast<uint64_t>(id), second.c_str())));

  // Three workers: hints past the end name the last one.
  const uint64_t w0 = RunOn(id, 0), w1 = RunOn(id, 1), w2 = RunOn(id, 2);
  EXPECT_NE(w0, w1);
  EXPECT_NE(w1, w2);
  EXPECT_NE(w0, w2);
  EXPECT_EQ(RunOn(id, 7), w2);
}

TEST_F(DiskIOTest, AnonymousPoolsTakeUnusedIdsFrom2To51AndSize0MakesOneWorker) {
  log_.Clear();
  // The same draw twice: the second pool must draw again.
  std::srand(77);
  const int64_t first = disk_io_->CreateAnonymousPool(0);
  std::srand(77);
  const int64_t second = disk_io_->CreateAnonymousPool(2);
  std::srand(1);  // the C library's initial state
  EXPECT_GE(first, int64_t{2251799813685248});
  EXPECT_GE(second, DiskIO::kFirstAnonymousDriveId);
  EXPECT_NE(first, second);

  EXPECT_TRUE(log_.Contains(
      FormatString("DISKIO[%p]: Create diskio pool for drive with id %Lu, path: , type: 0, size: 1",
                   disk_io_.get(), static_cast<uint64_t>(first))));
  EXPECT_EQ(RunOn(first, 0), RunOn(first, 5));
  EXPECT_EQ(disk_io_->GetDriveLoads().count(first), 0u);
}

TEST_F(DiskIOTest, JobsWithoutAHintGoRoundTheWorkersStartingFromTheSecond) {
  const int64_t pool = disk_io_->CreateAnonymousPool(2);
  // Hints do not move the turn.
  const uint64_t w0 = RunOn(pool, 0), w1 = RunOn(pool, 1);
  ASSERT_NE(w0, w1);
  std::vector<uint64_t> threads;
  for (int i = 0; i < 4; ++i) threads.push_back(RunOn(pool, -1));
  EXPECT_EQ(threads, (std::vector<uint64_t>{w1, w0, w1, w0}));
  EXPECT_EQ(RunOn(pool, 7), w1);
  EXPECT_EQ(RunOn(pool, -5), w1);
}

// With a message thread to wake them at its pass's end, the jobs of one pass
// wait for that wake and reach the worker as one batch; without one, or once
// it is gone, the worker is woken at once.
TEST_F(DiskIOTest, JobsWakingAtPassEndWaitForTheWakeOnlyWhileAThreadGivesIt) {
  const int64_t pool = disk_io_->CreateAnonymousPool(1);
  std::mutex mutex;
  std::map<std::string, uint64_t> batch_of;
  auto add = [&](const std::string& name) {
    Worker::JobPtr job = Job(name, {.before_run = [&, name] {
                                      std::lock_guard<std::mutex> lock(mutex);
                                      batch_of[name] = DiskIOWorker::CurrentBatch();
                                    }});
    disk_io_->AddJobWakingAtPassEnd(job, pool);
    EXPECT_FALSE(job);
  };
  add("alone");
  ASSERT_TRUE(owner_->WaitForArrivals(1));

  disk_io_->SetPassEndWaker(true);
  add("held 1");
  add("held 2");
  // Asleep until woken: its idle wait lasts seconds.
  EXPECT_EQ(disk_io_->GetPendingJobCount(pool), 2u);
  disk_io_->WakeHeldWorkers();
  ASSERT_TRUE(owner_->WaitForArrivals(3));

  disk_io_->SetPassEndWaker(false);
  add("after");
  ASSERT_TRUE(owner_->WaitForArrivals(4));
  owner_->Drain();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(batch_of["held 1"], batch_of["held 2"]);
  EXPECT_NE(batch_of["alone"], batch_of["held 1"]);
}

TEST_F(DiskIOTest, ACloudDrivesPoolHasFourWorkersAndWorkWithoutAHintPassesOneThatIsHeld) {
  log_.Clear();
  const int64_t cloud = disk_io_->GetDriveIdForPath("cloud://s3/acct/held-pool-bucket/f", 1);
  EXPECT_EQ(disk_io_->GetDriveType(cloud), DriveType::kCloud);
  ASSERT_TRUE(log_.Contains(FormatString(
      "DISKIO[%p]: Create diskio pool for drive with id %Lu, path: cloud://s3/acct/held-pool-bucket/f, type: 4, "
      "size: 4",
      disk_io_.get(), static_cast<uint64_t>(cloud))));
  // One job holds its worker, as one waiting for a slow answer does: every
  // later one, and all work that stays on one worker, goes to another.
  Gate held;
  Add(cloud, "held", {.base = {.gate = &held}});
  ASSERT_TRUE(record_.WaitForStarted(1));
  const uint64_t busy = record_.ThreadOf("held");
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(RunOn(cloud, -1), busy);
    const int64_t free = disk_io_->PickFreeWorker(cloud);
    EXPECT_GE(free, 0);
    EXPECT_NE(RunOn(cloud, free), busy);
  }
  held.Open();
  ASSERT_TRUE(owner_->WaitForArrivals(17));
  // Other pools pick in turn.
  EXPECT_EQ(disk_io_->PickFreeWorker(disk_io_->CreateAnonymousPool(2)), -1);
  EXPECT_EQ(disk_io_->PickFreeWorker(kNoSuchDrive), -1);
}

TEST_F(DiskIOTest, AJobForADriveWithoutAPoolIsLoggedAndDeletedUnrun) {
  const int64_t removed = disk_io_->CreateAnonymousPool(1);
  disk_io_->RemoveDrivePool(removed);
  for (const int64_t id : {kNoSuchDrive, removed}) {
    SCOPED_TRACE(id);
    const size_t deleted = record_.deleted().size();
    Add(id, "lost");
    EXPECT_EQ(record_.deleted().size(), deleted + 1);
    EXPECT_TRUE(log_.Contains(FormatString("DISKIO[%p]: no disk thread for drive id %Lu, job ",
                                           disk_io_.get(), static_cast<uint64_t>(id))));
  }
  EXPECT_TRUE(record_.started().empty());
}

TEST_F(DiskIOTest, QueueJobRunsOnTheServicePoolAndCompletesOnTheCoreQueue) {
  Worker::JobPtr early = Job("early");
  disk_io_->QueueJob(early);
  EXPECT_FALSE(early);
  EXPECT_TRUE(log_.Contains(Line("DISKIO[%p]: no core completion queue, job ")));

  disk_io_->SetCoreQueueId(owner_->id());
  Gate gate;
  Worker::JobPtr held = Job("held", {.base = {.gate = &gate}});
  disk_io_->QueueJob(held);
  ASSERT_TRUE(record_.WaitForStarted(1));
  Worker::JobPtr next = Job("next");
  disk_io_->QueueJob(next);
  EXPECT_EQ(disk_io_->GetPendingJobCount(DiskIO::kServiceDriveId), 1u);
  gate.Open();
  ASSERT_TRUE(owner_->WaitForArrivals(2));
  owner_->Drain();
  EXPECT_EQ(record_.completed(), (Strings{"held", "next"}));
  EXPECT_EQ(record_.started(), (Strings{"held", "next"}));
}

TEST_F(DiskIOTest, AnAsynchronousJobCompletesOnceItsRequestIsOverEvenWhenThatCameBeforeRunReturned) {
  const int64_t pool = disk_io_->CreateAnonymousPool(1);
  for (const bool before_return : {true, false}) {
    SCOPED_TRACE(before_return);
    const uintptr_t request = before_return ? 0x1000 : 0x2000;
    const std::string name = before_return ? "early" : "late";
    const size_t arrivals = owner_->arrivals();
    Gate gate;
    Add(pool, name, {.base = {.gate = before_return ? &gate : nullptr}, .async = true, .before_run = [&] {
                       disk_io_->OnRequestIssued(request, -1, nullptr);
                     }});
    if (before_return) {
      ASSERT_TRUE(PollUntil([&] { return record_.ThreadOf(name) != 0; }));
      disk_io_->OnRequestCompleted(request);
      gate.Open();
    } else {
      ASSERT_TRUE(PollUntil([&] { return record_.ran().size() == 2; }));
      EXPECT_EQ(owner_->arrivals(), arrivals);
      disk_io_->OnRequestCompleted(request);
    }
    ASSERT_TRUE(owner_->WaitForArrivals(arrivals + 1));
    owner_->Drain();
    EXPECT_EQ(record_.completed().back(), name);
  }
  EXPECT_EQ(trace_.completed_early, 0);
}

TEST_F(DiskIOTest, ARequestIssuedOffTheDiskThreadsIsRefused) {
  disk_io_->OnRequestIssued(0x3000, -1, nullptr);
  EXPECT_TRUE(log_.Contains("assert failed"));
  disk_io_->OnRequestCompleted(0x3000);
}

TEST_F(DiskIOTest, StoppingTheServiceThreadsDeliversTheirWaitingJobOnceDone) {
  disk_io_->SetCoreQueueId(owner_->id());
  log_.Clear();
  Worker::JobPtr job =
      Job("async", {.async = true, .before_run = [&] { disk_io_->OnRequestIssued(0x4000, -1, nullptr); }});
  disk_io_->QueueJob(job);
  ASSERT_TRUE(record_.WaitForRan(1));

  std::future<void> stopped = std::async(std::launch::async, [&] { disk_io_->StopServiceThreads(); });
  ASSERT_TRUE(PollUntil([&] { return log_.Contains(Line("DISKIO[%p]: stopping service threads")); }));
  disk_io_->OnRequestCompleted(0x4000);
  stopped.get();
  EXPECT_TRUE(log_.Contains(Line("DISKIO[%p]: service threads stopped")));
  ASSERT_TRUE(owner_->WaitForArrivals(1));
  owner_->Drain();
  EXPECT_EQ(record_.completed(), Strings{"async"});
  EXPECT_EQ(trace_.completed_early, 0);

  // Other pools keep running; the service pool takes jobs it never runs.
  const int64_t pool = disk_io_->CreateAnonymousPool(1);
  RunOn(pool, -1);
  Worker::JobPtr after = Job("after stop");
  disk_io_->QueueJob(after);
  disk_io_.reset();
  EXPECT_EQ(record_.started().size(), 2u);
  EXPECT_EQ(record_.deleted().size(), 3u);
}

TEST_F(DiskIOTest, AServiceJobMayQueueHereWhileTheServiceThreadsStop) {
  disk_io_->SetCoreQueueId(owner_->id());
  Gate running, gate;
  Worker::JobPtr job = Job("held", {.before_run = [&] {
                             running.Open();
                             gate.Wait();
                             Worker::JobPtr next = Job("queued meanwhile");
                             disk_io_->QueueJob(next);
                           }});
  disk_io_->QueueJob(job);
  ASSERT_TRUE(running.Wait());
  std::future<void> stopped = std::async(std::launch::async, [&] { disk_io_->StopServiceThreads(); });
  ASSERT_TRUE(PollUntil([&] { return log_.Contains(Line("DISKIO[%p]: stopping service threads")); }));
  gate.Open();
  stopped.get();
  // Whether the job queued meanwhile ran depends on how far the stop had come;
  // either way it is gone with disk I/O.
  disk_io_.reset();
  EXPECT_EQ(record_.deleted().size(), 2u);
}

TEST_F(DiskIOTest, AfterRemoveDrivePoolItsThreadHasEndedAndQueriesSeeNoPool) {
  const int64_t pool = disk_io_->CreateAnonymousPool(1);
  Gate gate;
  Add(pool, "held", {.base = {.gate = &gate}});
  ASSERT_TRUE(record_.WaitForStarted(1));
  Add(pool, "queued 1");
  Add(pool, "queued 2");
  EXPECT_EQ(disk_io_->GetPendingJobCount(pool), 2u);
  const uint64_t thread = record_.ThreadOf("held");

  std::future<void> removed = std::async(std::launch::async, [&] { disk_io_->RemoveDrivePool(pool); });
  ASSERT_TRUE(PollUntil([&] { return !disk_io_->WakeDrivePool(pool); }));
  gate.Open();
  removed.get();
  EXPECT_FALSE(ThreadIoStatsRegistry::Get().Contains(thread));
  disk_io_->RemoveDrivePool(pool);

  for (const int64_t id : {pool, kNoSuchDrive}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(disk_io_->GetPendingJobCount(id), 0u);
    EXPECT_EQ(disk_io_->GetDriveLoad(id), 0.0);
    EXPECT_EQ(disk_io_->GetDriveSpeeds(id).read, 0u);
    EXPECT_EQ(disk_io_->GetDriveSpeeds(id).write, 0u);
    EXPECT_EQ(disk_io_->GetDriveIoKinds(id), 0u);
    EXPECT_EQ(disk_io_->GetActiveWorkerCount(id), 0u);
    EXPECT_EQ(disk_io_->GetDriveType(id), DriveType::kUnknown);
    EXPECT_FALSE(disk_io_->WakeDrivePool(id));
  }
  owner_->Drain();
  EXPECT_EQ(record_.deleted().size(), 3u);
}

TEST_F(DiskIOTest, AJobOfAPoolBeingRemovedMayQueueHereWhileItFinishes) {
  const int64_t pool = disk_io_->CreateAnonymousPool(1);
  Gate running, gate;
  Add(pool, "held", {.before_run = [&] {
        running.Open();
        gate.Wait();
        Add(DiskIO::kServiceDriveId, "queued meanwhile");
      }});
  ASSERT_TRUE(running.Wait());
  std::future<void> removed = std::async(std::launch::async, [&] { disk_io_->RemoveDrivePool(pool); });
  ASSERT_TRUE(PollUntil([&] { return !disk_io_->WakeDrivePool(pool); }));
  gate.Open();
  removed.get();
  ASSERT_TRUE(owner_->WaitForArrivals(2));
  owner_->Drain();
  EXPECT_EQ(record_.completed().size(), 2u);
}

TEST_F(DiskIOTest, KindsOfWorkAreRolledEachTickAndSummedOverWorkers) {
  const int64_t one = disk_io_->CreateAnonymousPool(1);
  RunOn(one, -1, {.io_kind = 4});
  RunOn(one, -1, {.io_kind = 8});
  disk_io_->SecondsTick();
  EXPECT_EQ(disk_io_->GetDriveIoKinds(one), 12u);
  EXPECT_EQ(disk_io_->GetActiveWorkerCount(one), 1u);
  disk_io_->SecondsTick();
  EXPECT_EQ(disk_io_->GetDriveIoKinds(one), 0u);
  EXPECT_EQ(disk_io_->GetActiveWorkerCount(one), 0u);

  // A job running across a tick counts in both seconds.
  Gate gate;
  const size_t arrivals = owner_->arrivals();
  Add(one, "scan", {.base = {.gate = &gate}, .io_kind = 2});
  ASSERT_TRUE(PollUntil([&] { return record_.ThreadOf("scan") != 0; }));
  disk_io_->SecondsTick();
  EXPECT_EQ(disk_io_->GetDriveIoKinds(one), 2u);
  gate.Open();
  ASSERT_TRUE(owner_->WaitForArrivals(arrivals + 1));
  disk_io_->SecondsTick();
  EXPECT_EQ(disk_io_->GetDriveIoKinds(one), 2u);
  disk_io_->SecondsTick();
  EXPECT_EQ(disk_io_->GetDriveIoKinds(one), 0u);

  // Summed, not OR-ed, over the workers.
  const int64_t two = disk_io_->CreateAnonymousPool(2);
  RunOn(two, 0, {.io_kind = 4});
  RunOn(two, 1, {.io_kind = 4});
  disk_io_->SecondsTick();
  EXPECT_EQ(disk_io_->GetDriveIoKinds(two), 8u);
  EXPECT_EQ(disk_io_->GetActiveWorkerCount(two), 2u);
  RunOn(two, 1, {.io_kind = 2});
  disk_io_->SecondsTick();
  EXPECT_EQ(disk_io_->GetActiveWorkerCount(two), 1u) << "only the worker that ran a job is active";
  owner_->Drain();
}

// Loads and speeds on a clock the test moves. The figures are shaped by jobs
// on the measured threads themselves, which is where a disk thread's meters
// are fed.
class DiskIOFiguresTest : public DiskIOTest {
 protected:
  // A one-second window in which the calling thread was busy for busy_us.
  void ShapeLoad(uint64_t busy_us) {
    LoadMeter& meter = ThreadIoStatsRegistry::Get().FindOrCreate(CurrentThreadId()).loadMeter;
    clock_.AdvanceSeconds(1);  // closes the window the wake-up opened
    meter.BeginIdle();
    meter.EndIdle();
    clock_.AdvanceMicroseconds(busy_us);
    meter.BeginIdle();
    clock_.AdvanceMicroseconds(1000000 - busy_us);
    meter.EndIdle();
  }

  FakeClock clock_;  // made before the threads read it
};

TEST_F(DiskIOFiguresTest, TheBusiestDriveCountsAbove1PercentAndAnonymousPoolsNever) {
  TempDir dir;
  const int64_t drive = disk_io_->GetDriveIdForPath(dir.path(), 1);
  const int64_t anonymous = disk_io_->CreateAnonymousPool(1);
  // The anonymous pool's thread stays busy throughout: a load of 1.
  Gate gate;
  Add(anonymous, "busy", {.base = {.gate = &gate}});
  ASSERT_TRUE(record_.WaitForStarted(1));

  struct Case {
    uint64_t busy_us;
    double max_load;
  };
  for (const Case& c : {Case{10000, 0.0}, Case{250000, 0.25}, Case{0, 0.0}}) {
    SCOPED_TRACE(c.busy_us);
    RunOn(drive, -1, {.before_run = [&] { ShapeLoad(c.busy_us); }});
    EXPECT_EQ(disk_io_->GetDriveLoad(drive), static_cast<double>(c.busy_us) / 1e6);
    EXPECT_EQ(disk_io_->GetDriveLoad(anonymous), 1.0);
    const std::map<int64_t, double> loads = disk_io_->GetDriveLoads();
    EXPECT_EQ(loads, (std::map<int64_t, double>{{DiskIO::kServiceDriveId, 0.0},
                                                {drive, static_cast<double>(c.busy_us) / 1e6}}));
    EXPECT_EQ(disk_io_->GetMaxDriveLoad(), c.max_load);
  }
  const size_t arrivals = owner_->arrivals();
  gate.Open();
  ASSERT_TRUE(owner_->WaitForArrivals(arrivals + 1));
  owner_->Drain();
}

TEST_F(DiskIOFiguresTest, DriveSpeedsSumTheBytesItsThreadsWroteAndRead) {
  const int64_t pool = disk_io_->CreateAnonymousPool(2);
  for (const int64_t hint : {0, 1}) {
    RunOn(pool, hint, {.before_run = [] {
            // As a file handle counts: bytes written, then read.
            ThreadIoStatsRegistry::Get().FindOrCreate(CurrentThreadId()).speedMeter.Add(1000, 3000);
          }});
  }
  clock_.AdvanceSeconds(1);
  disk_io_->SecondsTick();
  const DiskIO::DriveSpeeds speeds = disk_io_->GetDriveSpeeds(pool);
  EXPECT_GT(speeds.write, 0u);
  EXPECT_EQ(speeds.read, 3 * speeds.write);
  owner_->Drain();
}

}  // namespace

}  // namespace zuza
