// The files controller's job queue on a real core thread and worker pool:
// which jobs run together, which wait, in what order, and on which thread
// each step runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "entries/entry_extra.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/base_entry_message.h"
#include "file_jobs/job_state.h"
#include "files_controller/job_queue_fixture.h"
#include "jobs/job_activity_monitor.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

// A message that logs "<name> process core".
class LoggingMessage : public BaseEntryMessage {
 public:
  LoggingMessage(std::string name, JobLog* log) : name_(std::move(name)), log_(log) {}
  ~LoggingMessage() override { log_->Add(name_ + " end"); }
  void Process(FilesControllerAccess*) override { log_->Add(name_ + " process " + WhereNow()); }

 private:
  std::string name_;
  JobLog* log_;
};

using JobQueue = JobQueueTest;

TEST_F(JobQueue, JobsRunTogetherOnlyOnPathsApartAndEachStepOnItsThread) {
  Gate* ab = NewGate();
  Gate* ac = NewGate();
  Gate* abc = NewGate();
  Queue(new LoggingJob("a/b", "a/b", &log_, ab));
  Queue(new LoggingJob("a/c", "a/c", &log_, ac));
  ASSERT_TRUE(log_.WaitFor("a/b perform"));
  ASSERT_TRUE(log_.WaitFor("a/c perform"));  // both run at once
  EXPECT_EQ(Running(), 2);

  // The parent waits for both children; a path below a/b waits for a/b. The
  // parent came first, so the job below waits behind it as well.
  Queue(new LoggingJob("a", "a", &log_, nullptr));
  Queue(new LoggingJob("a/b/c", "a/b/c", &log_, abc));
  SyncWithMessageThread();
  EXPECT_FALSE(log_.Has("a setup core"));
  ab->Open();
  ASSERT_TRUE(log_.WaitFor("a/b end"));
  SyncWithMessageThread();
  EXPECT_FALSE(log_.Has("a setup core"));
  EXPECT_FALSE(log_.Has("a/b/c setup core"));
  ac->Open();
  ASSERT_TRUE(log_.WaitFor("a end"));
  ASSERT_TRUE(log_.WaitFor("a/b/c perform"));
  EXPECT_TRUE(log_.Before("a/c end", "a setup core"));
  EXPECT_TRUE(log_.Before("a end", "a/b/c setup core"));
  abc->Open();
  ASSERT_TRUE(log_.WaitFor("a/b/c end"));

  // Setup and Complete on the core thread under the lock; Perform elsewhere,
  // then the completion, then the end.
  EXPECT_TRUE(log_.Before("a setup core", "a perform"));
  EXPECT_TRUE(log_.Before("a perform", "a complete core"));
  EXPECT_TRUE(log_.Before("a complete core", "a end"));
  WaitUntilIdle();
}

TEST_F(JobQueue, AMessageOnTheRootWaitsForEveryRunningJobAndHoldsBackLaterOnes) {
  Gate* x = NewGate();
  Gate* y = NewGate();
  Queue(new LoggingJob("x", "x", &log_, x));
  Queue(new LoggingJob("y", "y", &log_, y));
  ASSERT_TRUE(log_.WaitFor("y perform"));
  Queue(new LoggingMessage("message", &log_));
  Queue(new LoggingJob("later", "z", &log_, nullptr, 3));
  SyncWithMessageThread();
  EXPECT_FALSE(log_.Has("message process core"));
  EXPECT_FALSE(log_.Has("later setup core"));
  x->Open();
  y->Open();
  ASSERT_TRUE(log_.WaitFor("later end"));
  EXPECT_TRUE(log_.Before("x end", "message process core"));
  EXPECT_TRUE(log_.Before("y end", "message process core"));
  EXPECT_TRUE(log_.Before("message end", "later setup core"));
  // A message has no completion.
  EXPECT_FALSE(log_.Has("message complete core"));
}

TEST_F(JobQueue, TheEleventhJobWaitsForOneOfTheTenThatOneDiskWorkerAllows) {
  ASSERT_TRUE(folder_settings_->SetByIndex(kDiskWorkerPoolSize, 1));
  Gate* first = NewGate();
  Gate* rest = NewGate();
  for (int i = 0; i < 10; ++i)
    Queue(new LoggingJob("job" + std::to_string(i), "d" + std::to_string(i), &log_, i == 0 ? first : rest));
  Queue(new LoggingJob("eleventh", "d10", &log_, nullptr));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(log_.WaitFor("job" + std::to_string(i) + " perform"));
  SyncWithMessageThread();
  EXPECT_EQ(Running(), 10);
  EXPECT_FALSE(log_.Has("eleventh setup core"));
  first->Open();
  ASSERT_TRUE(log_.WaitFor("eleventh end"));
  EXPECT_TRUE(log_.Before("job0 end", "eleventh setup core"));
}

TEST_F(JobQueue, ListsAreServedStrictlyInOrderAndFrontOvertakes) {
  Gate* busy = NewGate();
  Queue(new LoggingJob("holder", "p", &log_, busy));
  ASSERT_TRUE(log_.WaitFor("holder perform"));
  // The oldest class-3 job waits for its path: nothing behind it starts,
  // not even a class-2 job on an unrelated path.
  Queue(new LoggingJob("urgent", "p/q", &log_, nullptr, 3));
  Queue(new LoggingJob("elsewhere", "other", &log_, nullptr, 2));
  Queue(new LoggingJob("second", "s", &log_, nullptr, 3));
  Queue(new LoggingJob("first", "f", &log_, nullptr, 3), QueueOptions{.front = true});
  SyncWithMessageThread();
  EXPECT_FALSE(log_.Has("elsewhere setup core"));
  EXPECT_FALSE(log_.Has("second setup core"));
  // front put "first" ahead of the blocked head and of the older "second".
  EXPECT_TRUE(log_.Has("first setup core"));
  size_t waiting = 0;
  OnCore([&] { waiting = controller_->GetCounter(3) + controller_->GetCounter(2); });
  EXPECT_EQ(waiting, 3u);
  busy->Open();
  ASSERT_TRUE(log_.WaitFor("elsewhere end"));
  EXPECT_TRUE(log_.Before("urgent setup core", "second setup core"));
  EXPECT_TRUE(log_.Before("second setup core", "elsewhere setup core"));
}

TEST_F(JobQueue, AnIndependentJobPassesAWaitingRootMessageOutsideTheRunningCount) {
  Gate* busy = NewGate();
  Gate* independent = NewGate();
  Queue(new LoggingJob("holder", "p", &log_, busy));
  ASSERT_TRUE(log_.WaitFor("holder perform"));
  Queue(new LoggingMessage("message", &log_));
  Queue(new LoggingJob("save", "", &log_, independent, 3), QueueOptions{.independent = true});
  ASSERT_TRUE(log_.WaitFor("save perform"));
  EXPECT_FALSE(log_.Has("message process core"));
  int32_t running = 0;
  size_t independents = 0;
  OnCore([&] {
    running = controller_->GetRunningJobCount();
    independents = controller_->GetIndependentJobCount();
  });
  EXPECT_EQ(running, 1);
  EXPECT_EQ(independents, 1u);
  independent->Open();
  busy->Open();
  ASSERT_TRUE(log_.WaitFor("message end"));
}

TEST_F(JobQueue, StepsThatNeedNoPoolEndOnTheCoreThread) {
  Queue(new LoggingJob("skip", "s", &log_, nullptr, 2, JobState::kSkip));
  Queue(new LoggingJob("complete", "c", &log_, nullptr, 2, JobState::kComplete));
  Queue(new LoggingJob("disk", "d", &log_, nullptr, 2, JobState::kPerformDisk));
  ASSERT_TRUE(log_.WaitFor("disk end"));
  ASSERT_TRUE(log_.WaitFor("complete end"));
  ASSERT_TRUE(log_.WaitFor("skip end"));
  EXPECT_FALSE(log_.Has("skip perform"));
  EXPECT_FALSE(log_.Has("skip complete core"));
  EXPECT_FALSE(log_.Has("complete perform"));
  EXPECT_TRUE(log_.Has("complete complete core"));
  EXPECT_TRUE(log_.Before("disk perform", "disk complete core"));
  EXPECT_EQ(JobStateName(7), std::string("UNKNOWN"));
  EXPECT_EQ(JobStateName(2), std::string("PERFORM_DISK"));
}

TEST_F(JobQueue, TheFunctionFormsRunAsAnonymousJobsOnTheRoot) {
  CaptureLog capture;
  std::atomic<bool> off_core{false};
  OnCore([&] {
    controller_->QueueJob([&] { off_core = !IsOnMessageThread(); }, [&] { log_.Add("anon complete " + WhereNow()); },
                          2);
    controller_->QueueMessage([&] { log_.Add("anon message " + WhereNow()); }, 3);
  });
  ASSERT_TRUE(log_.WaitFor("anon message core"));
  ASSERT_TRUE(log_.WaitFor("anon complete core"));
  EXPECT_TRUE(off_core);
  // The message waits until the job on the root has ended.
  EXPECT_TRUE(log_.Before("anon complete core", "anon message core"));
  WaitUntilIdle();  // the setup line follows the message's body
  EXPECT_TRUE(capture.Contains("Setup entry job \"AnonJob\" for path \"\", next state is \"PERFORM_DISK\""));
  EXPECT_TRUE(capture.Contains("Setup entry job \"AnonMessage\" for path \"\", next state is \"SKIP\", running 1/0"));
  // The sizes of the four lists close the line, from class 3 down, each
  // followed by a blank.
  const std::regex sizes(".*Setup entry job \"AnonMessage\".*, queue size [0-9]+ [0-9]+ [0-9]+ [0-9]+ $");
  const std::vector<std::string> lines = capture.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const std::string& line) { return std::regex_match(line, sizes); }));
}

// A job that, from its work on a pool thread, queues a follow-up job.
class QueueingJob : public LoggingJob {
 public:
  QueueingJob(JobLog* log, VavoFilesController* controller) : LoggingJob("queueing", "q", log), controller_(controller) {}
  bool Perform(FilesControllerAccess*) override {
    controller_->QueueJobNormal(VavoFilesController::EntryJobPtr(new LoggingJob("follow-up", "r", log_)));
    log_->Add("queued from " + WhereNow());
    return true;
  }

 private:
  VavoFilesController* controller_;
};

// A job whose setup queues the next of a chain, each started at once while
// the calls nest.
class NestingJob : public LoggingJob {
 public:
  NestingJob(int index, JobLog* log, VavoFilesController* controller)
      : LoggingJob("n" + std::to_string(index), "", log, nullptr, 3, JobState::kSkip),
        index_(index),
        controller_(controller) {}
  JobState Setup(FilesControllerAccess*) override {
    log_->Add(name_ + " in");
    if (index_ < 12)
      controller_->QueueJobNormal(VavoFilesController::EntryJobPtr(new NestingJob(index_ + 1, log_, controller_)),
                                  QueueOptions{.independent = true});
    log_->Add(name_ + " out");
    return JobState::kSkip;
  }

 private:
  int index_;
  VavoFilesController* controller_;
};

TEST_F(JobQueue, QueuingFromAnotherThreadDeferredOrTooDeepGoesThroughTheCoreThread) {
  Queue(new QueueingJob(&log_, controller_.get()));
  ASSERT_TRUE(log_.WaitFor("follow-up end"));
  EXPECT_TRUE(log_.Has("queued from pool"));

  // A deferred job is not handled within the call.
  bool handled_in_call = true;
  OnCore([&] {
    controller_->QueueJobNormal(VavoFilesController::EntryJobPtr(new LoggingJob("deferred", "z", &log_)),
                                QueueOptions{.defer = true});
    handled_in_call = log_.Has("deferred setup core");
  });
  EXPECT_FALSE(handled_in_call);
  ASSERT_TRUE(log_.WaitFor("deferred end"));

  // Nine nested calls start their jobs inside the call; the tenth posts.
  Queue(new NestingJob(1, &log_, controller_.get()), QueueOptions{.independent = true});
  ASSERT_TRUE(log_.WaitFor("n12 out"));
  EXPECT_TRUE(log_.Before("n9 in", "n8 out"));
  EXPECT_TRUE(log_.Before("n9 out", "n10 in"));
}

// A job that logs "<name> activity <n>" for the activity it performs under.
class ActivityJob : public LoggingJob {
 public:
  using LoggingJob::LoggingJob;
  bool Perform(FilesControllerAccess* controller) override {
    log_->Add(name_ + " activity " + std::to_string(static_cast<int32_t>(GetActivity())));
    return LoggingJob::Perform(controller);
  }
};

TEST_F(JobQueue, AJobKeepsTheActivityItWasQueuedWithWhenItsQueuingIsPostponed) {
  const struct {
    const char* name;
    QueueOptions options;
  } cases[] = {
      {"now", QueueOptions{}},
      {"deferred", QueueOptions{.defer = true}},
  };
  // Jobs take their activity only from a controller with a monitor.
  auto monitor = std::make_shared<JobActivityMonitor>(60);
  RunContext context{SettingsView(g_main_settings)};
  context.set_settings(folder_settings_);
  context.set_worker_pool(pool_);
  context.set_disk_io(disk_io_);
  std::shared_ptr<VavoFilesController> watched = VavoFilesController::Create(MakeRunContext(context), 0);
  OnCore([&] { watched->SetUpNew(dir_.path(), SecretKey(), false, nullptr, disk_io_, monitor); });
  for (const auto& c : cases) {
    OnCore([&] {
      watched->QueueEntryJob(Worker::Job::kMergingTree,
                             VavoFilesController::EntryJobPtr(new ActivityJob(c.name, c.name, &log_)), c.options);
    });
    ASSERT_TRUE(log_.WaitFor(std::string(c.name) + " end"));
    EXPECT_TRUE(log_.Has(std::string(c.name) + " activity 3")) << c.name;
  }
  OnCore([&] { watched->Stop(); });
}

TEST_F(JobQueue, AnOutdatedJobIsDroppedAndAStoppedControllerTakesNoJobs) {
  CaptureLog capture;
  Gate* busy = NewGate();
  Queue(new LoggingJob("holder", "", &log_, busy));
  ASSERT_TRUE(log_.WaitFor("holder perform"));
  // A job for a path without entry, queued behind the root job: by the time
  // it starts the tree has an entry there.
  Queue(new LoggingJob("late", "x", &log_));
  OnCore([&] {
    VavoFileEntry entry;
    entry.type = EntryType::kFile;
    entry.GetOrCreateLocation().path = PathVector("x");
    controller_->GetTree().AddEntry(entry);
  });
  busy->Open();
  ASSERT_TRUE(log_.WaitFor("late end"));
  EXPECT_TRUE(log_.Before("late outdated", "late end"));
  EXPECT_FALSE(log_.Has("late setup core"));
  EXPECT_TRUE(capture.Contains("Entry job \"LoggingJob\" for path \"x\" is outdated, skip"));

  WaitUntilIdle();
  OnCore([&] { controller_->Stop(); });
  Queue(new LoggingJob("after stop", "y", &log_));
  EXPECT_TRUE(log_.Has("after stop end"));
  EXPECT_FALSE(log_.Has("after stop setup core"));
  EXPECT_TRUE(capture.Contains("Won't process entry jobs anymore, I'm about to shutdown"));
}

TEST_F(JobQueue, StopDeletesTheWaitingJobs) {
  Gate* busy = NewGate();
  Queue(new LoggingJob("holder", "", &log_, busy));
  ASSERT_TRUE(log_.WaitFor("holder perform"));
  Queue(new LoggingJob("waiting", "w", &log_));
  OnCore([&] { controller_->Stop(); });
  EXPECT_TRUE(log_.Has("waiting end"));
  EXPECT_FALSE(log_.Has("waiting setup core"));
  busy->Open();
  ASSERT_TRUE(log_.WaitFor("holder end"));  // a running job finishes
  EXPECT_TRUE(log_.Has("holder complete core"));
}

}  // namespace

}  // namespace zuza
