#include "net/connection_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace {

using State = DataPipe::State;
using Stack = DataPipe::Stack;

constexpr uint32_t kPoolLogMask = 0x20000001;
constexpr auto kPoolPatience = std::chrono::seconds(20);

// What the test pipes report, from whichever thread they run on.
class Events {
 public:
  void Add(std::string event) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(event));
    changed_.notify_all();
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  size_t Count(const std::string& event) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), event));
  }
  // Waits until the event has been reported `times` times; false after a
  // long while.
  bool WaitFor(const std::string& event, size_t times = 1) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPoolPatience, [&] {
      return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), event)) >= times;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Stands in for the cleanup thread's timed wait: records each delay and
// returns at once, as if the delay had run out.
class RecordedWaits {
 public:
  ConnectionPool::TimedWait Hook() {
    return [this](std::unique_lock<std::mutex>&, std::chrono::microseconds delay) {
      std::lock_guard lock(mutex_);
      delays_.push_back(delay.count());
      changed_.notify_all();
    };
  }
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return delays_.size();
  }
  std::vector<int64_t> Delays() const {
    std::lock_guard lock(mutex_);
    return delays_;
  }
  bool WaitForCount(size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPoolPatience, [&] { return delays_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<int64_t> delays_;
};

// Holds the thread that runs Pass until the test lets it through, one
// passage at a time (or all of them after OpenForGood).
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mutex_);
    const uint64_t arrival = ++arrivals_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= arrival; });
  }
  bool WaitForArrivals(uint64_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPoolPatience, [&] { return arrivals_ >= count; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  void OpenForGood() {
    std::lock_guard lock(mutex_);
    released_ = std::numeric_limits<uint64_t>::max();
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t arrivals_ = 0;
  uint64_t released_ = 0;
};

// A layer of a test stack. Its stop work is one step (none when `step` is
// empty) and one stop callback; it reports its stop, abort, destruction and
// stop callback as "<name> stopping", "<name> aborted", "<name> destroyed"
// and "<name> stop callback".
class TestPipe : public DataPipe {
 public:
  // The layer's own stop step: removes itself when done, returns without
  // progress to be run again later.
  using StopStep = std::function<void(Stack& stack)>;

  TestPipe(DataPipe& prototype, std::string name, Events* events, StopStep step = nullptr)
      : DataPipe(prototype), name_(std::move(name)), events_(events), step_(std::move(step)) {}
  ~TestPipe() override { events_->Add(name_ + " destroyed"); }

  void StopStackWorkers(StopList& stop_list, Stack& stack) override {
    events_->Add(name_ + " stopping");
    if (step_) stack.Append([step = step_, &stack] { step(stack); });
    stop_list.push_back([events = events_, name = name_] { events->Add(name + " stop callback"); });
    DataPipe::StopStackWorkers(stop_list, stack);
  }
  void Abort() override {
    events_->Add(name_ + " aborted");
    if (on_abort_) on_abort_();
  }

  void Close() { MoveStateDown(State::kClosed, DataPipeError()); }
  void set_on_abort(std::function<void()> on_abort) { on_abort_ = std::move(on_abort); }

 private:
  const std::string name_;
  Events* const events_;
  const StopStep step_;
  std::function<void()> on_abort_;
};

// A closed pipe, ready to be handed to the cleanup.
TestPipe* ClosedPipe(std::string name, Events* events, TestPipe::StopStep step = nullptr) {
  DataPipe prototype;
  auto* pipe = new TestPipe(prototype, std::move(name), events, std::move(step));
  pipe->Close();
  return pipe;
}

TestPipe::StopStep DoneWhen(const std::atomic<bool>& flag) {
  return [&flag](Stack& stack) {
    if (flag.load()) stack.RemoveTop();
  };
}

TEST(ConnectionPoolRetryDelayTest, GrowsSmoothlyTowardOneHundredMilliseconds) {
  const struct {
    uint32_t n;
    int64_t micros;
  } cases[] = {{0, 1662},   {1, 1922},   {2, 2282},   {3, 2780},   {4, 3467},
               {10, 16728}, {15, 50500}, {29, 99077}, {30, 99337}, {34, 99824}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(ConnectionPool::RetryDelay(c.n).count(), c.micros);
  }
  for (uint32_t n = 1; n < 200; ++n) {
    EXPECT_LE(ConnectionPool::RetryDelay(n - 1), ConnectionPool::RetryDelay(n)) << n;
    EXPECT_LE(ConnectionPool::RetryDelay(n).count(), 100000) << n;
  }
  EXPECT_EQ(ConnectionPool::RetryDelay(std::numeric_limits<uint32_t>::max()).count(), 100000);
}

TEST(ConnectionPoolMakeTest, DisabledPoolMakesNothingAndEnabledPoolRegisters) {
  Events events;
  ConnectionPool pool;
  pool.SetEnabled(false);
  EXPECT_EQ(pool.MakeConnection<TestPipe>("off", &events), nullptr);
  EXPECT_TRUE(events.Lines().empty());  // no pipe was made (none destroyed)
  EXPECT_TRUE(pool.CheckAllReleased());

  pool.SetEnabled(true);
  std::shared_ptr<TestPipe> connection = pool.MakeConnection<TestPipe>("on", &events);
  ASSERT_NE(connection, nullptr);
  // Registered: a restart's abort reaches it.
  pool.AbortAll();
  EXPECT_EQ(events.Lines(), std::vector<std::string>{"on aborted"});

  connection->Close();
  connection.reset();
  EXPECT_TRUE(events.WaitFor("on stop callback"));
  pool.StopCleanupThread();
  EXPECT_TRUE(pool.CheckAllReleased());
}

TEST(ConnectionPoolMakeTest, EmptyPipeIsNotRegistered) {
  ConnectionPool pool;
  EXPECT_EQ(pool.MakeConnectionInt<DataPipe>(nullptr), nullptr);
  EXPECT_TRUE(pool.CheckAllReleased());
}

// A released stack: the layers stop from the top, their steps run, the
// pipes are deleted bottom up, then the stop callbacks run in order, all on
// one thread that is not the releasing one.
TEST(ConnectionPoolTeardownTest, StopsLayersThenDeletesBottomUpThenRunsStopCallbacks) {
  Events events;
  ConnectionPool pool;
  std::atomic<bool> steps_done{false};
  std::shared_ptr<TestPipe> top = pool.MakeConnection<TestPipe>("top", &events, DoneWhen(steps_done));
  DataPipe prototype;
  auto middle = std::make_unique<TestPipe>(prototype, "middle", &events, [&events](Stack& stack) {
    events.Add("middle step");
    stack.RemoveTop();
  });
  auto bottom = std::make_unique<TestPipe>(prototype, "bottom", &events);
  DataPipe::Attach(*middle, std::move(bottom));
  DataPipe::Attach(*top, std::move(middle));
  top->Close();

  top.reset();
  // The middle layer's step runs first (steps run last in, first out); the
  // top layer's step waits after it, and nothing is deleted meanwhile.
  ASSERT_TRUE(events.WaitFor("middle step"));
  EXPECT_EQ(events.Count("top destroyed"), 0u);
  EXPECT_FALSE(pool.CheckAllReleased());

  steps_done = true;
  ASSERT_TRUE(events.WaitFor("bottom stop callback"));
  EXPECT_EQ(events.Lines(), (std::vector<std::string>{"top stopping", "middle stopping", "bottom stopping",
                                                      "middle step", "bottom destroyed", "middle destroyed",
                                                      "top destroyed", "top stop callback", "middle stop callback",
                                                      "bottom stop callback"}));
}

TEST(ConnectionPoolTeardownTest, EntriesAreWorkedOnOldestFirst) {
  Events events;
  Gate gate;
  std::atomic<bool> open{false};
  ConnectionPool pool;
  // Holds the cleanup thread while the others are released.
  pool.ReleaseToCleanup(ClosedPipe("gate", &events, [&](Stack& stack) {
    if (open.load()) {
      stack.RemoveTop();
      return;
    }
    gate.Pass();
  }));
  ASSERT_TRUE(gate.WaitForArrivals(1));
  const std::vector<std::string> names = {"c1", "c2", "c3", "c4"};
  for (const std::string& name : names) pool.ReleaseToCleanup(ClosedPipe(name, &events));
  open = true;
  gate.OpenForGood();
  ASSERT_TRUE(events.WaitFor("c4 destroyed"));

  std::vector<std::string> destroyed;
  for (const std::string& line : events.Lines()) {
    if (line.ends_with(" destroyed")) destroyed.push_back(line.substr(0, line.find(' ')));
  }
  EXPECT_EQ(destroyed, (std::vector<std::string>{"gate", "c1", "c2", "c3", "c4"}));
}

// While the upper threads of a stack no longer run, its waiting steps give
// up as soon as they run: the whole stack goes in the first pass, without a
// single wait.
TEST(ConnectionPoolTeardownTest, StackWhoseThreadsStoppedGoesInOnePass) {
  Events events;
  RecordedWaits waits;
  std::atomic<bool> thread_running{false};
  std::atomic<bool> posted_function_ran{false};
  // Written and read on the cleanup thread, then read here after the stop
  // callbacks were reported.
  std::vector<size_t> waits_when_given_up;
  // Waits for a function posted to another thread unless that thread has
  // stopped (it would never run the function then).
  auto waiting_step = [&](Stack& stack) {
    if (posted_function_ran.load()) {
      stack.RemoveTop();
    } else if (!thread_running.load()) {
      waits_when_given_up.push_back(waits.Count());
      stack.RemoveTop();
    }
  };
  ConnectionPool pool(waits.Hook());
  DataPipe prototype;
  auto* upper = new TestPipe(prototype, "upper", &events, waiting_step);
  auto lower = std::make_unique<TestPipe>(prototype, "lower", &events, waiting_step);
  DataPipe::Attach(*upper, std::move(lower));
  upper->Close();

  pool.ReleaseToCleanup(upper);
  ASSERT_TRUE(events.WaitFor("lower stop callback"));
  EXPECT_EQ(waits_when_given_up, (std::vector<size_t>{0, 0}));
  EXPECT_EQ(events.Count("upper destroyed"), 1u);
}

TEST(ConnectionPoolTeardownTest, ManyThreadsReleasingShareOneCleanupThread) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 100;
  Events events;
  std::mutex ids_mutex;
  std::set<std::thread::id> step_threads;
  ConnectionPool pool;
  auto record_thread = [&](Stack& stack) {
    {
      std::lock_guard lock(ids_mutex);
      step_threads.insert(std::this_thread::get_id());
    }
    stack.RemoveTop();
  };
  std::vector<std::thread::id> producers;
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          std::shared_ptr<TestPipe> connection = pool.MakeConnection<TestPipe>(
              "t" + std::to_string(t) + "." + std::to_string(i), &events, record_thread);
          connection->Close();
        }
      });
      producers.push_back(threads.back().get_id());
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string name = "t" + std::to_string(t) + "." + std::to_string(i);
      ASSERT_TRUE(events.WaitFor(name + " stop callback")) << name;
    }
  }
  std::lock_guard lock(ids_mutex);
  ASSERT_EQ(step_threads.size(), 1u);
  EXPECT_NE(*step_threads.begin(), std::this_thread::get_id());
  for (const std::thread::id& producer : producers) EXPECT_NE(*step_threads.begin(), producer);
}

// Releasing takes the connection out of the registry before its entry is
// queued; the pool counts as released only once the entry was purged, and
// says nothing then.
TEST(ConnectionPoolReleaseTest, CheckAllReleasedFollowsTheQueue) {
  ScopedLogMask mask(kPoolLogMask);
  CaptureLog capture;
  Events events;
  RecordedWaits waits;
  Gate gate;
  std::atomic<bool> open{false};
  std::atomic<size_t> waits_when_finished{0};
  ConnectionPool pool(waits.Hook());
  std::shared_ptr<TestPipe> connection = pool.MakeConnection<TestPipe>("c", &events, [&](Stack& stack) {
    if (!open.load()) {
      gate.Pass();
      return;
    }
    waits_when_finished = waits.Count();
    stack.RemoveTop();
  });
  connection->Close();
  EXPECT_TRUE(pool.HasCleanupCapacity());
  connection.reset();

  ASSERT_TRUE(gate.WaitForArrivals(1));
  // Queued and held in its step: not released yet, and no longer registered
  // (an abort passes it by).
  EXPECT_FALSE(pool.CheckAllReleased());
  pool.AbortAll();
  EXPECT_EQ(events.Count("c aborted"), 0u);

  open = true;
  gate.OpenForGood();
  ASSERT_TRUE(events.WaitFor("c stop callback"));
  // The entry is finished but still queued until the next pass purges it:
  // that pass begins with a wait, and purges under the same lock.
  ASSERT_TRUE(waits.WaitForCount(waits_when_finished.load() + 1));
  EXPECT_TRUE(pool.CheckAllReleased());
  for (const std::string& line : capture.Lines()) EXPECT_EQ(line.find("Unreleased"), std::string::npos) << line;
}

TEST(ConnectionPoolReleaseTest, StuckStepWaitsGrowAndFallBackAfterProgress) {
  Events events;
  RecordedWaits waits;
  ConnectionPool pool(waits.Hook());
  // Stuck until the 31st wait; then progresses once (replacing itself by a
  // second stuck step), which is done at the 35th wait.
  TestPipe::StopStep second = [&waits](Stack& stack) {
    if (waits.Count() >= 35) stack.RemoveTop();
  };
  pool.ReleaseToCleanup(ClosedPipe("stuck", &events, [&waits, second](Stack& stack) {
    if (waits.Count() < 31) return;
    stack.steps.back() = [second, &stack] { second(stack); };
    stack.progress = true;
  }));
  ASSERT_TRUE(events.WaitFor("stuck stop callback"));

  const std::vector<int64_t> delays = waits.Delays();
  ASSERT_GE(delays.size(), 35u);
  for (uint32_t n = 0; n <= 30; ++n) EXPECT_EQ(delays[n], ConnectionPool::RetryDelay(n).count()) << n;
  EXPECT_EQ(delays[0], 1662);
  EXPECT_EQ(delays[1], 1922);
  EXPECT_EQ(delays[2], 2282);
  EXPECT_EQ(delays[3], 2780);
  EXPECT_EQ(delays[30], 99337);
  // Progress without finishing starts the delays over.
  EXPECT_EQ(std::vector<int64_t>(delays.begin() + 31, delays.begin() + 35),
            (std::vector<int64_t>{1662, 1922, 2282, 2780}));
}

// A release while the steps run wakes the thread before it waits: the next
// pass starts at once instead of after the retry delay.
TEST(ConnectionPoolReleaseTest, ReleaseDuringAPassSkipsTheNextWait) {
  Events events;
  RecordedWaits waits;
  Gate gate;
  std::atomic<bool> open{false};
  std::atomic<size_t> waits_before_second{1000};
  ConnectionPool pool(waits.Hook());
  pool.ReleaseToCleanup(ClosedPipe("first", &events, [&](Stack& stack) {
    if (!open.load()) gate.Pass();
    stack.RemoveTop();
  }));
  ASSERT_TRUE(gate.WaitForArrivals(1));
  pool.ReleaseToCleanup(ClosedPipe("second", &events, [&](Stack& stack) {
    waits_before_second = waits.Count();
    stack.RemoveTop();
  }));
  open = true;
  gate.OpenForGood();
  ASSERT_TRUE(events.WaitFor("second stop callback"));
  EXPECT_EQ(waits_before_second.load(), 0u);
}

TEST(ConnectionPoolReleaseTest, CapacityEndsAtFiveHundredTwelvePendingEntries) {
  Events events;
  RecordedWaits waits;
  Gate gate;
  std::atomic<bool> finish{false};
  ConnectionPool pool(waits.Hook());
  // The first entry's step holds the cleanup thread once per pass, after
  // the pass took its snapshot.
  pool.ReleaseToCleanup(ClosedPipe("gate", &events, [&](Stack& stack) {
    if (finish.load()) {
      stack.RemoveTop();
      return;
    }
    gate.Pass();
  }));
  ASSERT_TRUE(gate.WaitForArrivals(1));
  EXPECT_TRUE(pool.HasCleanupCapacity());

  for (int i = 1; i < 511; ++i) pool.ReleaseToCleanup(ClosedPipe("e" + std::to_string(i), &events, DoneWhen(finish)));
  gate.Release();
  ASSERT_TRUE(gate.WaitForArrivals(2));
  EXPECT_TRUE(pool.HasCleanupCapacity());  // 511 in the snapshot

  pool.ReleaseToCleanup(ClosedPipe("e511", &events, DoneWhen(finish)));
  gate.Release();
  ASSERT_TRUE(gate.WaitForArrivals(3));
  EXPECT_FALSE(pool.HasCleanupCapacity());  // 512

  finish = true;
  gate.OpenForGood();
  pool.StopCleanupThread();
  EXPECT_EQ(events.Count("e511 destroyed"), 1u);
  EXPECT_TRUE(pool.CheckAllReleased());
}

TEST(ConnectionPoolStopTest, CallerFinishesWhatTheThreadLeft) {
  Events events;
  RecordedWaits waits;
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable changed;
  bool ran_on_cleanup_thread = false;
  bool asked = false;
  bool fulfilled = false;
  std::thread::id finished_on;
  std::thread::id late_finished_on;
  ConnectionPool pool(waits.Hook());
  // A step waiting for a thread that is still alive; that thread answers
  // only once the step runs on the caller, after the cleanup thread ended.
  std::thread worker([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return asked; });
    fulfilled = true;
  });
  pool.ReleaseToCleanup(ClosedPipe("waiting", &events, [&](Stack& stack) {
    std::unique_lock lock(mutex);
    if (fulfilled) {
      finished_on = std::this_thread::get_id();
      stack.RemoveTop();
      return;
    }
    if (std::this_thread::get_id() != caller) {
      ran_on_cleanup_thread = true;
      changed.notify_all();
      return;
    }
    if (asked) return;
    asked = true;
    changed.notify_all();
    lock.unlock();
    // Released while the caller drives the passes: no thread is started
    // for it, the caller finishes it too.
    pool.ReleaseToCleanup(ClosedPipe("late", &events, [&](Stack& late_stack) {
      late_finished_on = std::this_thread::get_id();
      late_stack.RemoveTop();
    }));
  }));
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, kPoolPatience, [&] { return ran_on_cleanup_thread; }));
  }

  pool.StopCleanupThread();
  worker.join();
  EXPECT_EQ(events.Count("waiting stop callback"), 1u);
  EXPECT_EQ(events.Count("late stop callback"), 1u);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(fulfilled);
  EXPECT_EQ(finished_on, caller);
  EXPECT_EQ(late_finished_on, caller);
  EXPECT_TRUE(pool.CheckAllReleased());
}

TEST(ConnectionPoolStopTest, StoppedThreadStartsAgainForTheNextRelease) {
  Events events;
  ConnectionPool pool;
  pool.StopCleanupThread();  // never started: nothing to do
  for (const char* name : {"first", "second"}) {
    SCOPED_TRACE(name);
    pool.ReleaseToCleanup(ClosedPipe(name, &events));
    ASSERT_TRUE(events.WaitFor(std::string(name) + " stop callback"));
    pool.StopCleanupThread();
    EXPECT_TRUE(pool.CheckAllReleased());
  }
}

TEST(ConnectionPoolAbortTest, AbortsEachRegisteredConnectionOnceSkippingReleasedOnes) {
  Events events;
  ConnectionPool pool;
  std::shared_ptr<TestPipe> a = pool.MakeConnection<TestPipe>("a", &events);
  std::shared_ptr<TestPipe> b = pool.MakeConnection<TestPipe>("b", &events);
  std::shared_ptr<TestPipe> c = pool.MakeConnection<TestPipe>("c", &events);
  std::shared_ptr<TestPipe> made_during_abort;
  // Whichever of a and b is aborted first closes and releases the other.
  a->set_on_abort([&] {
    a->Close();
    if (b) {
      b->Close();
      b.reset();
    }
  });
  b->set_on_abort([&] {
    b->Close();
    if (a) {
      a->Close();
      a.reset();
    }
  });
  // A connection made during the abort is not aborted by it.
  c->set_on_abort([&] {
    if (!made_during_abort) made_during_abort = pool.MakeConnection<TestPipe>("new", &events);
  });

  pool.AbortAll();
  EXPECT_EQ(events.Count("a aborted") + events.Count("b aborted"), 1u);
  EXPECT_EQ(events.Count("c aborted"), 1u);
  EXPECT_EQ(events.Count("new aborted"), 0u);
  const std::string released = a ? "b" : "a";
  ASSERT_TRUE(events.WaitFor(released + " stop callback"));

  pool.AbortAll();
  EXPECT_EQ(events.Count("new aborted"), 1u);
  for (std::shared_ptr<TestPipe>* connection : {&a, &b, &c, &made_during_abort}) {
    if (*connection) (*connection)->Close();
    connection->reset();
  }
  pool.StopCleanupThread();
  EXPECT_TRUE(pool.CheckAllReleased());
}

// A connection that lets go of itself inside its own abort is torn down
// only after that abort has returned.
TEST(ConnectionPoolAbortTest, SelfReleaseDuringAbortWaitsForTheAbortToReturn) {
  Events events;
  ConnectionPool pool;
  std::shared_ptr<TestPipe> connection = pool.MakeConnection<TestPipe>("self", &events);
  TestPipe* const raw = connection.get();
  bool checked_inside = false;
  raw->set_on_abort([&] {
    raw->Close();
    connection.reset();
    // Unregistered, and not queued yet: nothing can delete it under us.
    checked_inside = pool.CheckAllReleased();
    events.Add(raw->state() == State::kClosed ? "still here" : "changed");
  });

  pool.AbortAll();
  EXPECT_TRUE(checked_inside);
  EXPECT_EQ(events.Count("still here"), 1u);
  ASSERT_TRUE(events.WaitFor("self stop callback"));
  pool.StopCleanupThread();
  EXPECT_TRUE(pool.CheckAllReleased());
}

TEST(ConnectionPoolDeathTest, ConnectionOutlivingTheDrainStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ScopedLogMask mask(kPoolLogMask);
        Events events;
        ConnectionPool pool;
        std::shared_ptr<TestPipe> held = pool.MakeConnection<TestPipe>("held", &events);
        pool.CheckAllReleased();
      },
      "14ConnectionPool\\[[^]]+\\]: Unreleased pipe .*assert failed .*net/connection_pool.cc");
}

TEST(ConnectionPoolInstanceTest, OneProcessWidePool) {
  ConnectionPool& pool = ConnectionPool::Instance();
  EXPECT_EQ(&pool, &ConnectionPool::Instance());
  EXPECT_TRUE(pool.enabled());
  EXPECT_TRUE(pool.HasCleanupCapacity());
}

}  // namespace
}  // namespace zuza
