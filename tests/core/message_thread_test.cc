// Posting to the core message thread from many threads, the core lock around
// every pass, refusal after stop, the task walk, delayed posts and the
// completions of the worker pool and disk I/O. Run under the ThreadSanitizer
// build as well (-DZUZA_TSAN=ON).

#include "core/message_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/core_lock.h"
#include "core/message_thread_fixture.h"
#include "core/scheduled_task.h"
#include "diskio/disk_io.h"
#include "jobs/work_completer.h"
#include "jobs/worker.h"
#include "jobs/worker_job.h"
#include "jobs/worker_pool.h"
#include "platform/monotonic_clock.h"
#include "settings/settings_registry.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr int kPosters = 4;
constexpr int kMessagesPerPoster = 10000;

// Checked and written on the core thread only; read by the test after a sync.
struct Arrivals {
  pthread_t core_thread{};
  std::vector<int> next[kPosters] = {};
  int out_of_order = 0;
  int off_core_thread = 0;
  int without_core_lock = 0;
  int total = 0;
};

class NumberedMessage : public VavoThreadMessage {
 public:
  NumberedMessage(Arrivals* arrivals, int poster, int number)
      : arrivals_(arrivals), poster_(poster), number_(number) {}

  void Run() override {
    Arrivals& a = *arrivals_;
    if (a.next[poster_].empty()) a.next[poster_].push_back(0);
    a.out_of_order += number_ != a.next[poster_][0];
    a.next[poster_][0] = number_ + 1;
    a.off_core_thread += !pthread_equal(pthread_self(), a.core_thread);
    a.without_core_lock += !IsCoreLockedByCurrentThread();
    ++a.total;
  }

 private:
  Arrivals* arrivals_;
  int poster_;
  int number_;
};

// Records whether it ran and whether it was destroyed.
class WitnessMessage : public VavoThreadMessage {
 public:
  WitnessMessage(std::atomic<bool>* ran, std::atomic<bool>* destroyed) : ran_(ran), destroyed_(destroyed) {}
  ~WitnessMessage() override { *destroyed_ = true; }
  void Run() override { *ran_ = true; }

 private:
  std::atomic<bool>* ran_;
  std::atomic<bool>* destroyed_;
};

using MessageThreadPostTest = MessageThreadTest;

TEST_F(MessageThreadPostTest, FourPostersKeepTheirOrderAndEveryMessageRunsOnTheCoreThreadUnderTheLock) {
  Arrivals arrivals;
  std::promise<pthread_t> core_thread;
  PostCallbackToMessageThread([&] { core_thread.set_value(pthread_self()); });
  arrivals.core_thread = core_thread.get_future().get();

  std::vector<std::thread> posters;
  std::atomic<int> refused{0};
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&arrivals, &refused, poster] {
      for (int number = 0; number < kMessagesPerPoster; ++number) {
        refused += PostThreadMessage(std::make_unique<NumberedMessage>(&arrivals, poster, number)) != 1;
      }
    });
  }
  for (std::thread& poster : posters) poster.join();
  SyncWithMessageThread();

  EXPECT_EQ(refused, 0);
  EXPECT_EQ(arrivals.total, kPosters * kMessagesPerPoster);
  EXPECT_EQ(arrivals.out_of_order, 0);
  EXPECT_EQ(arrivals.off_core_thread, 0);
  EXPECT_EQ(arrivals.without_core_lock, 0);
  for (const std::vector<int>& next : arrivals.next) EXPECT_EQ(next.at(0), kMessagesPerPoster);
}

TEST_F(MessageThreadPostTest, AfterStopAPostAnswersZeroAndTheMessageIsDestroyedUnrun) {
  StopThread();
  EXPECT_TRUE(thread_->IsStopped());
  EXPECT_FALSE(IsMessageThreadRunning());

  std::atomic<bool> ran{false}, destroyed{false};
  EXPECT_EQ(PostThreadMessage(std::make_unique<WitnessMessage>(&ran, &destroyed)), 0);
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(ran);

  bool called = false;
  EXPECT_EQ(PostCallbackToMessageThread([&called] { called = true; }), 0);
  EXPECT_EQ(PostDelayedCallbackToMessageThread(1, [&called] { called = true; }), 0);
  EXPECT_FALSE(called);
  EXPECT_EQ(PostThreadMessage(nullptr), 0);
  EXPECT_EQ(PostCallbackToMessageThread(nullptr), 0);
}

// Records whether the core lock was held when it was destroyed.
class LockWitnessMessage : public VavoThreadMessage {
 public:
  LockWitnessMessage(std::atomic<int>* destroyed, std::atomic<int>* destroyed_locked)
      : destroyed_(destroyed), destroyed_locked_(destroyed_locked) {}
  ~LockWitnessMessage() override {
    ++*destroyed_;
    *destroyed_locked_ += IsCoreLockedByCurrentThread();
  }
  void Run() override {}

 private:
  std::atomic<int>* destroyed_;
  std::atomic<int>* destroyed_locked_;
};

TEST_F(MessageThreadPostTest, MessagesDroppedAtTheThreadsEndAreDestroyedUnderTheCoreLock) {
  std::atomic<int> destroyed{0}, destroyed_locked{0};
  // Posted during the last pass, after its queue was taken: the loop ends
  // at the stop flag and the thread's end drops the message.
  std::promise<int> posted;
  PostCallbackToMessageThread([&] {
    const int queued = PostThreadMessage(std::make_unique<LockWitnessMessage>(&destroyed, &destroyed_locked));
    thread_->SetStopFlag(true);
    posted.set_value(queued);
  });
  ASSERT_EQ(posted.get_future().get(), 1);
  StopThread();
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(destroyed_locked, 1);

  // The same for a drop by the manager, from a thread without the lock.
  thread_->SetStopFlag(false);
  ASSERT_EQ(PostThreadMessage(std::make_unique<LockWitnessMessage>(&destroyed, &destroyed_locked)), 1);
  thread_->DropPendingMessages();
  thread_->SetStopFlag(true);
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(destroyed_locked, 2);
  EXPECT_FALSE(IsCoreLockedByCurrentThread());
}

TEST_F(MessageThreadPostTest, AMessagePostedFromAMessageRunsOnTheNextPass) {
  // The loop counter of the pass is the task's OnLoop count.
  struct PassCounter : BaseTask {
    void OnLoop() override { ++passes; }
    int passes = 0;
  };
  std::unique_ptr<PassCounter> counter;
  {
    CoreLock lock;
    counter = std::make_unique<PassCounter>();
  }
  std::promise<std::pair<int, int>> passes;
  PostCallbackToMessageThread([&] {
    const int first = counter->passes;
    PostCallbackToMessageThread([&, first] { passes.set_value({first, counter->passes}); });
  });
  auto [outer, inner] = passes.get_future().get();
  EXPECT_EQ(inner, outer + 1);

  CoreLock lock;
  counter.reset();
}

TEST_F(MessageThreadPostTest, RunOnMessageThreadRunsAtOnceUnderTheCoreLockAndPostsOtherwise) {
  bool ran_inline = false;
  {
    CoreLock lock;
    RunOnMessageThread([&ran_inline] { ran_inline = true; });
    EXPECT_TRUE(ran_inline);
  }

  // Without the lock: it returns before the function runs (the core thread is
  // held inside a message until the test lets it go), and the function runs
  // on the core thread.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false};
  PostCallbackToMessageThread([released, &entered] {
    entered = true;
    released.wait();
  });
  while (!entered) std::this_thread::yield();

  std::promise<bool> ran_on_core;
  RunOnMessageThread([&ran_on_core] { ran_on_core.set_value(IsCoreLockedByCurrentThread()); });
  std::future<bool> ran = ran_on_core.get_future();
  EXPECT_EQ(ran.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(ran.get());
}

// A task walk visits the tasks of its start in order, skips those removed
// during the walk and leaves those added during it for the next walk.
TEST_F(MessageThreadPostTest, TasksRemovedDuringAWalkAreSkippedAndTasksAddedWaitForTheNextWalk) {
  struct Task : BaseTask {
    explicit Task(std::vector<int>* log, int id) : log_(log), id_(id) {}
    void OnLoop() override {
      if (!active) return;
      log_->push_back(id_);
      if (on_loop) on_loop();
    }
    std::function<void()> on_loop;
    bool active = false;
    std::vector<int>* log_;
    int id_;
  };

  std::vector<int> log;
  std::unique_ptr<Task> first, second, third, added;
  {
    CoreLock lock;
    first = std::make_unique<Task>(&log, 1);
    second = std::make_unique<Task>(&log, 2);
    third = std::make_unique<Task>(&log, 3);
    first->on_loop = [&] {
      second.reset();
      added = std::make_unique<Task>(&log, 4);
      added->active = true;
      first->on_loop = nullptr;
    };
  }
  // Activated by a message, so the walk of that pass is the first to see them.
  std::promise<std::pair<std::vector<int>, std::vector<int>>> walks;
  PostCallbackToMessageThread([&] {
    first->active = second->active = third->active = true;
    PostCallbackToMessageThread([&] {
      std::vector<int> one_walk = log;
      PostCallbackToMessageThread([&, one_walk] { walks.set_value({one_walk, log}); });
    });
  });
  auto [one_walk, two_walks] = walks.get_future().get();
  EXPECT_EQ(one_walk, (std::vector<int>{1, 3}));
  EXPECT_EQ(two_walks, (std::vector<int>{1, 3, 1, 3, 4}));

  CoreLock lock;
  first.reset();
  third.reset();
  added.reset();
}

TEST_F(MessageThreadPostTest, ADelayedPostRunsOnTheCoreThreadNoSoonerThanItsDelay) {
  const uint64_t posted = GetMonotonicMicroseconds();
  std::promise<std::pair<uint64_t, bool>> ran;
  ASSERT_EQ(PostDelayedCallbackToMessageThread(
                60,
                [&ran] {
                  ran.set_value({GetMonotonicMicroseconds(), IsCoreLockedByCurrentThread()});
                }),
            1);
  auto [at, locked] = ran.get_future().get();
  EXPECT_GE(at - posted, 60000u);
  EXPECT_TRUE(locked);
}

// A wait for a condition that re-checks itself through the delayed post:
// checks are spaced by the delay instead of running on every pass.
TEST_F(MessageThreadPostTest, AWaitThatRepostsItselfThroughTheDelayedPostDoesNotSpin) {
  constexpr int kChecks = 5;
  struct Wait {
    int checks = 0;
    uint64_t first = 0, last = 0;
    std::promise<void> done;
    void Check() {
      last = GetMonotonicMicroseconds();
      if (checks++ == 0) first = last;
      if (checks == kChecks) {
        done.set_value();
        return;
      }
      PostDelayedCallbackToMessageThread(10, [this] { Check(); });
    }
  } wait;
  PostCallbackToMessageThread([&wait] { wait.Check(); });
  wait.done.get_future().wait();
  EXPECT_GE(wait.last - wait.first, (kChecks - 1) * 10000u);
}

TEST_F(MessageThreadPostTest, DelayedCallbacksNotYetDueAreDroppedWhenTheThreadStops) {
  std::atomic<bool> ran{false};
  auto witness = std::make_shared<int>(0);
  ASSERT_EQ(PostDelayedCallbackToMessageThread(60000, [&ran, witness] { ran = true; }), 1);
  SyncWithMessageThread();  // the timer is on the list now
  EXPECT_EQ(witness.use_count(), 2);
  StopThread();
  EXPECT_FALSE(ran);
  EXPECT_EQ(witness.use_count(), 1);
}

// The worker pool's jobs run on pool threads and complete on the core thread,
// under the core lock, drained by the thread's own passes.
class MessageThreadPoolTest : public MessageThreadTest {
 protected:
  void SetUp() override {
    pool_ = std::make_shared<WorkerPool>(2);
    GetVavoMessageThread()->AttachWorkerPool(pool_);
    MessageThreadTest::SetUp();
  }

  std::shared_ptr<WorkerPool> pool_;
};

TEST_F(MessageThreadPoolTest, JobsCompleteOnTheCoreThreadUnderTheLockAndTheThreadsEndStopsThePool) {
  constexpr int kJobs = 200;
  std::atomic<int> ran_off_core{0};
  pthread_t core_thread{};
  ASSERT_EQ(PostCallbackToMessageThread([&] { core_thread = pthread_self(); }), 1);
  SyncWithMessageThread();

  // Checked and written on the core thread only.
  int completed = 0, off_core = 0, unlocked = 0;
  std::promise<void> all_done;
  for (int i = 0; i < kJobs; ++i) {
    pool_->RunAsync([&] { ran_off_core += !pthread_equal(pthread_self(), core_thread); },
                    [&] {
                      off_core += !pthread_equal(pthread_self(), core_thread);
                      unlocked += !IsCoreLockedByCurrentThread();
                      if (++completed == kJobs) all_done.set_value();
                    });
  }
  all_done.get_future().wait();
  EXPECT_EQ(ran_off_core, kJobs);
  EXPECT_EQ(off_core, 0);
  EXPECT_EQ(unlocked, 0);

  StopThread();
  bool ran_after_stop = false;
  pool_->RunAsync([&] { ran_after_stop = true; }, [] {});
  EXPECT_FALSE(ran_after_stop);
}

// A disk job that notes where its Run and Complete ran and when it is gone.
class NotingDiskJob : public Worker::Job {
 public:
  struct Notes {
    std::atomic<bool> ran{false};
    std::atomic<bool> completed_on_core_thread{false};
    std::atomic<bool> completed_under_lock{false};
    std::promise<void> completed;
    std::promise<void> gone;
  };

  NotingDiskJob(Notes* notes, pthread_t core_thread) : notes_(notes), core_thread_(core_thread) {}
  ~NotingDiskJob() override { notes_->gone.set_value(); }
  bool Run() override {
    notes_->ran = true;
    return true;
  }
  void Complete() override {
    notes_->completed_on_core_thread = pthread_equal(pthread_self(), core_thread_);
    notes_->completed_under_lock = IsCoreLockedByCurrentThread();
    notes_->completed.set_value();
  }

 private:
  Notes* notes_;
  pthread_t core_thread_;
};

bool Within(std::promise<void>& promise) {
  return promise.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// Disk I/O's QueueJob jobs complete on the core thread; the queue exists from
// the attachment on, so a job queued before the thread starts waits for it.
class MessageThreadDiskIOTest : public MessageThreadTest {
 protected:
  void SetUp() override {
    RegisterSettings(settings_.get());
    disk_io_ = std::make_shared<DiskIO>(settings_, SettingsView(g_main_settings));
    GetVavoMessageThread()->AttachDiskIO(disk_io_);
    Queue(&early_);
    MessageThreadTest::SetUp();
    ASSERT_EQ(PostCallbackToMessageThread([this] { core_thread_ = pthread_self(); }), 1);
    SyncWithMessageThread();
  }

  void Queue(NotingDiskJob::Notes* notes) {
    Worker::JobPtr job(new NotingDiskJob(notes, core_thread_));
    disk_io_->QueueJob(job);
  }

  NotingDiskJob::Notes early_;  // outlives disk I/O, which may still hold the job
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  std::shared_ptr<DiskIO> disk_io_;
  pthread_t core_thread_{};
};

TEST_F(MessageThreadDiskIOTest, QueuedJobsCompleteOnTheCoreThreadUnderTheLockAndNotOnceItHasEnded) {
  ASSERT_TRUE(Within(early_.completed));
  // Made before the core thread was known, the early job checks only the lock.
  EXPECT_TRUE(early_.completed_under_lock);
  NotingDiskJob::Notes later;
  Queue(&later);
  ASSERT_TRUE(Within(later.completed));
  EXPECT_TRUE(later.completed_on_core_thread);
  EXPECT_TRUE(later.completed_under_lock);

  // The thread's end unregisters the queue: the job still runs, and is
  // deleted without completion.
  StopThread();
  NotingDiskJob::Notes after_stop;
  Queue(&after_stop);
  ASSERT_TRUE(Within(after_stop.gone));
  EXPECT_TRUE(after_stop.ran);
  EXPECT_EQ(after_stop.completed.get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

// The name resolver's lookups complete on the core thread: its completer
// (here a bare one over a worker of its own, as the resolver is) gets a queue
// when attached, so a job finished before the thread starts waits for it; the
// thread's end unregisters the queue and lets go of the completer.
class MessageThreadResolverTest : public MessageThreadTest {
 protected:
  void SetUp() override {
    worker_->Start();
    queue_ = GetVavoMessageThread()->AttachDnsResolver(completer_);
    Queue(&early_);
    MessageThreadTest::SetUp();
    ASSERT_EQ(PostCallbackToMessageThread([this] { core_thread_ = pthread_self(); }), 1);
    SyncWithMessageThread();
  }
  void TearDown() override {
    MessageThreadTest::TearDown();
    worker_->StopIfRunning();
  }

  void Queue(NotingDiskJob::Notes* notes) {
    Worker::JobPtr job(new NotingDiskJob(notes, core_thread_));
    job->SetCompletionQueue(queue_);
    worker_->AddJob(job, true);
  }

  NotingDiskJob::Notes early_;  // outlives the worker, which may still hold the job
  std::shared_ptr<WorkCompleter> completer_ = std::make_shared<WorkCompleter>();
  std::shared_ptr<Worker> worker_ = std::make_shared<Worker>(completer_.get());
  uint32_t queue_ = 0;
  pthread_t core_thread_{};
};

TEST_F(MessageThreadResolverTest, LookupsCompleteOnTheCoreThreadUnderTheLockUntilItEnds) {
  ASSERT_TRUE(Within(early_.completed));
  EXPECT_TRUE(early_.completed_under_lock);
  NotingDiskJob::Notes later;
  Queue(&later);
  ASSERT_TRUE(Within(later.completed));
  EXPECT_TRUE(later.completed_on_core_thread);
  EXPECT_TRUE(later.completed_under_lock);

  StopThread();
  EXPECT_EQ(completer_.use_count(), 1);
  NotingDiskJob::Notes after_stop;
  Queue(&after_stop);
  ASSERT_TRUE(Within(after_stop.gone));
  EXPECT_TRUE(after_stop.ran);
  EXPECT_EQ(after_stop.completed.get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST(CoreLock, NestedGuardsKeepTheOwnerUntilTheOutermostReleases) {
  EXPECT_FALSE(IsCoreLockedByCurrentThread());
  {
    CoreLock outer;
    EXPECT_TRUE(IsCoreLockedByCurrentThread());
    // In a function of its own: the compiler's lock analysis, which knows no
    // recursive lock, refuses a second guard where it sees the first.
    [] {
      CoreLock inner;
      EXPECT_EQ(inner.Unlock(), 0);
      EXPECT_TRUE(IsCoreLockedByCurrentThread());
      EXPECT_EQ(inner.Unlock(), EPERM);  // released already
      inner.Lock();
    }();
    bool other_thread_sees_it = true;
    std::thread([&] { other_thread_sees_it = IsCoreLockedByCurrentThread(); }).join();
    EXPECT_FALSE(other_thread_sees_it);
    EXPECT_TRUE(IsCoreLockedByCurrentThread());
  }
  EXPECT_FALSE(IsCoreLockedByCurrentThread());

  CoreLock later(std::defer_lock);
  EXPECT_FALSE(IsCoreLockedByCurrentThread());
  later.Lock();
  EXPECT_TRUE(IsCoreLockedByCurrentThread());
}

}  // namespace

}  // namespace zuza
