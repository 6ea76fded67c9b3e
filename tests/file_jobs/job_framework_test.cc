// The job kinds built on the entry job: multi-phase jobs that move between
// pools, periodic jobs that never overlap, the counted indexing and
// file-entry jobs, and the scan records that travel with indexing work.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/run_context.h"
#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/base_file_entry_job.h"
#include "file_jobs/indexing_job.h"
#include "file_jobs/scan_options.h"
#include "file_jobs/scheduled_job.h"
#include "file_jobs/trident_job.h"
#include "files_controller/job_queue_fixture.h"
#include "support/capture_log.h"
#include "support/fixed_bytes.h"

namespace zuza {

namespace {

// A job of three phases: setup, a disk phase, then a worker phase (or
// whatever the test chose), each logging where it ran.
class PhasedJob : public TridentJob {
 public:
  PhasedJob(const VavoFilesController& controller, JobLog* log, JobState after_disk, const Gate* disk_gate = nullptr)
      : TridentJob(controller), log_(log), after_disk_(after_disk), disk_gate_(disk_gate) {}
  ~PhasedJob() override { log_->Add("end"); }

  JobState SetupPhase(FilesControllerAccess*) override {
    log_->Add("setup " + WhereNow());
    return JobState::kPerformDisk;
  }
  JobState DiskPhase(FilesControllerAccess*) override {
    log_->Add("disk " + WhereNow());
    if (disk_gate_) disk_gate_->Wait();
    return after_disk_;
  }
  JobState WorkerPhase(FilesControllerAccess*) override {
    log_->Add("worker " + WhereNow());
    return JobState::kComplete;
  }
  int32_t GetDiskPriority(FilesControllerAccess*, const RunContext&) override { return 1; }
  void Complete(FilesControllerAccess*) override {
    log_->Add(std::string("complete ") + WhereNow() + (aborted ? " aborted" : ""));
  }

 private:
  JobLog* log_;
  JobState after_disk_;
  const Gate* disk_gate_;
};

using JobFramework = JobQueueTest;

// Kinds with nothing to do, for counting.
template <typename Base>
class IdleJob final : public Base {
 public:
  using Base::Base;
  JobState Setup(FilesControllerAccess*) override { return JobState::kSkip; }
  bool Perform(FilesControllerAccess*) override { return true; }
  void Complete(FilesControllerAccess*) override {}
};
using TestIndexingJob = IdleJob<IndexingJob>;
using TestFileEntryJob = IdleJob<BaseFileEntryJob>;

TEST_F(JobFramework, AMultiPhaseJobMovesBetweenPoolsAndCompletesOnceOnTheCoreThread) {
  Queue(new PhasedJob(*controller_, &log_, JobState::kPerform));
  ASSERT_TRUE(log_.WaitFor("end"));
  const std::vector<std::string> expected = {"setup core", "disk pool", "worker pool", "complete core", "end"};
  EXPECT_EQ(log_.Events(), expected);
}

TEST_F(JobFramework, AMultiPhaseJobWhosePoolIsGoneCompletesAborted) {
  Gate* disk = NewGate();
  auto* job = new PhasedJob(*controller_, &log_, JobState::kPerform, disk);
  // The job's own services, whose worker pool the test can take away.
  auto doomed_pool = std::make_shared<WorkerPool>(1);
  RunContext services{SettingsView(g_main_settings)};
  services.set_settings(folder_settings_);
  services.set_disk_io(disk_io_);
  services.set_worker_pool(doomed_pool);
  job->services = MakeRunContext(services);
  Queue(job);
  ASSERT_TRUE(log_.WaitFor("disk pool"));
  doomed_pool->Stop();
  doomed_pool.reset();
  disk->Open();
  ASSERT_TRUE(log_.WaitFor("end"));
  EXPECT_TRUE(log_.Has("complete core aborted"));
  EXPECT_FALSE(log_.Has("worker pool"));
}

// A periodic job: bound to its ScheduledJob, waiting at a gate.
class PeriodicJob : public LoggingJob, public ScheduledJob::Worker {
 public:
  PeriodicJob(JobLog* log, const Gate* gate) : LoggingJob("periodic", "p", log, gate) {}
};

TEST_F(JobFramework, AScheduledJobNeverHasTwoJobsAlive) {
  std::unique_ptr<ScheduledJob> scheduled;
  int built = 0;
  std::vector<Gate*> gates = {NewGate(), NewGate()};
  OnCore([&] {
    scheduled = std::make_unique<ScheduledJob>([] { return 60; },
                                               [&] {
                                                 auto* job = new PeriodicJob(&log_, gates[built++]);
                                                 job->Bind(scheduled.get());
                                                 controller_->QueueJobNormal(VavoFilesController::EntryJobPtr(job));
                                               },
                                               "TestPeriodic");
  });
  bool invoked = false;
  OnCore([&] { invoked = scheduled->OnInvoke(); });
  EXPECT_TRUE(invoked);
  ASSERT_TRUE(log_.WaitFor("periodic perform"));
  OnCore([&] { invoked = scheduled->OnInvoke(); });  // the first is still alive
  EXPECT_FALSE(invoked);
  EXPECT_EQ(built, 1);
  gates[0]->Open();
  ASSERT_TRUE(log_.WaitFor("periodic end"));
  int32_t alive = -1;
  OnCore([&] {
    alive = scheduled->alive();
    invoked = scheduled->OnInvoke();
  });
  EXPECT_EQ(alive, 0);
  EXPECT_TRUE(invoked);
  EXPECT_EQ(built, 2);
  gates[1]->Open();
  WaitUntilIdle();
  OnCore([&] { scheduled.reset(); });

  // A task joins the core thread's task list: made and dropped there.
  OnCore([] {
    ScheduledJob empty([] { return 60; }, nullptr, "Empty");
    EXPECT_THROW(empty.OnInvoke(), std::bad_function_call);
  });
}

// The owner re-creates its tasks while a job of the old one still runs.
TEST_F(JobFramework, AJobOutlivingItsScheduledJobForgetsIt) {
  std::unique_ptr<ScheduledJob> scheduled;
  Gate* gate = NewGate();
  PeriodicJob* job = nullptr;
  OnCore([&] {
    scheduled = std::make_unique<ScheduledJob>([] { return 60; },
                                               [&] {
                                                 job = new PeriodicJob(&log_, gate);
                                                 job->Bind(scheduled.get());
                                                 controller_->QueueJobNormal(VavoFilesController::EntryJobPtr(job));
                                               },
                                               "TestPeriodic");
    EXPECT_TRUE(scheduled->OnInvoke());
    EXPECT_EQ(job->GetScheduledJob(), scheduled.get());
  });
  ASSERT_TRUE(log_.WaitFor("periodic perform"));
  OnCore([&] {
    scheduled = std::make_unique<ScheduledJob>([] { return 60; }, nullptr, "TestPeriodic");
    EXPECT_EQ(job->GetScheduledJob(), nullptr);
    EXPECT_EQ(scheduled->alive(), 0);
  });
  // Its end touches nothing of the ScheduledJob that is gone.
  gate->Open();
  ASSERT_TRUE(log_.WaitFor("periodic end"));
  OnCore([&] {
    EXPECT_EQ(scheduled->alive(), 0);
    scheduled.reset();
  });
}

TEST_F(JobFramework, IndexingAndFileEntryJobsAreCountedWhileTheyExist) {
  OnCore([&] {
    auto indexing = std::make_unique<TestIndexingJob>(*controller_);
    EXPECT_EQ(controller_->indexing_jobs, 1);
    EXPECT_EQ(indexing->GetQueueClass(), 1);
    indexing.reset();
    EXPECT_EQ(controller_->indexing_jobs, 0);
  });
  // A controller no shared pointer holds cannot be counted on.
  RunContext context{SettingsView(g_main_settings)};
  context.set_settings(folder_settings_);
  VavoFilesController unowned(MakeRunContext(context));
  EXPECT_THROW(TestIndexingJob job(unowned), std::bad_weak_ptr);
}

TEST_F(JobFramework, ARemoteVersionIsAppliedOnlyWhileItIsNewerThanTheLocalOne) {
  CaptureLog capture;
  OnCore([&] {
    VavoFileEntry entry;
    entry.type = EntryType::kFile;
    entry.GetOrCreateLocation().path = PathVector("f");
    entry.SetSig(FilledBytes<VavoFileEntry::kSignatureSize>(0x11));
    VavoFileEntry* local = controller_->GetTree().AddEntry(entry);
    ASSERT_NE(local, nullptr);

    // A free-standing copy of the same version finds the local entry.
    VavoFileEntry same(*local);
    TestFileEntryJob equal(*controller_, &same, nullptr);
    EXPECT_EQ(controller_->file_entry_jobs, 1);
    EXPECT_EQ(equal.local, local);
    EXPECT_EQ(equal.entry.Resolve(), local);
    EXPECT_FALSE(equal.IsRemoteStillNewer(*controller_));

    VavoFileEntry newer(*local);
    newer.SetSig(FilledBytes<VavoFileEntry::kSignatureSize>(0x22));
    newer.time = local->time + 100;
    TestFileEntryJob apply(*controller_, &newer, nullptr);
    EXPECT_EQ(controller_->file_entry_jobs, 2);
    EXPECT_TRUE(apply.IsRemoteStillNewer(*controller_));

    VavoFileEntry elsewhere(*local);
    elsewhere.GetOrCreateLocation().path = PathVector("g");
    TestFileEntryJob fresh(*controller_, &elsewhere, nullptr);
    EXPECT_EQ(fresh.local, nullptr);
    EXPECT_TRUE(fresh.IsRemoteStillNewer(*controller_));
  });
  EXPECT_TRUE(capture.Contains("equal to local one"));
  int32_t count = -1;
  OnCore([&] { count = controller_->file_entry_jobs; });
  EXPECT_EQ(count, 0);
}

TEST(ScanOptions, TheQueueClassAndTheEndOfAPass) {
  ScanOptions options;
  EXPECT_EQ(options.GetQueueClass(2), 2);
  options.full_check = true;
  EXPECT_EQ(options.GetQueueClass(2), 1);
  options.has_queue_class = true;
  options.queue_class = 3;
  EXPECT_EQ(options.GetQueueClass(2), 3);

  int finished = 0;
  options.state = std::make_shared<SharedScanState>([&](SharedScanState& state) {
    ++finished;
    EXPECT_EQ(state.files.load(), 2u);
  });
  auto other = std::make_shared<SharedScanState>([&](SharedScanState&) { finished += 10; });
  {
    PathCheckRequest request{.force_check = true, .options = options};
    ScanOptions copy = options;
    options.state.reset();
    copy.state->files += 2;
    EXPECT_EQ(finished, 0);
  }
  // The last copy went: that pass ended, the other runs on.
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(other->status.load(), SharedScanState::kRunning);
}

}  // namespace

}  // namespace zuza
