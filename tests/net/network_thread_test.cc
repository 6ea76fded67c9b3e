#include "net/network_thread.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/dns_request.h"
#include "net/dns_resolver.h"
#include "net/event_fd.h"
#include "net/network_loop_pace.h"
#include "net/network_task_queue.h"
#include "net/network_thread_state.h"
#include "net/network_tick_grid.h"
#include "net/network_wakeup.h"
#include "net/socket.h"
#include "net/socket_table.h"
#include "netconfig/network_lock.h"
#include "platform/monotonic_clock.h"
#include "platform/thread_record.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace {

using namespace std::chrono_literals;

TEST(NetworkTickGridTest, LateTicksFireOnceAndBoundTheBacklog) {
  struct Case {
    uint64_t now_ms;
    bool tick;
    uint64_t point_after_ms;
  };
  // From a grid point at 10,000 ms.
  const Case cases[] = {
      {10999, false, 10000},  // not due yet
      {11000, true, 11000},   // on time
      {11500, true, 11000},   // 1.5 s after the point: one tick, grid kept
      {12999, true, 11000},   // just under 2 s behind afterwards: grid kept
      {13000, true, 13000},   // 2 s behind afterwards: grid moves to now
      {15000, true, 15000},   // 5 s late: one tick, grid moves to now
      {9000, false, 9000},    // the clock went back: the grid starts afresh
  };
  for (const Case& c : cases) {
    NetworkTickGrid grid(10000);
    EXPECT_EQ(grid.Advance(c.now_ms), c.tick) << c.now_ms;
    EXPECT_EQ(grid.point_ms(), c.point_after_ms) << c.now_ms;
  }
}

TEST(NetworkTickGridTest, CatchesUpOneTickPerIteration) {
  NetworkTickGrid grid(0);
  // 2.5 s after the point: two iterations tick, the third waits for 3 s.
  EXPECT_TRUE(grid.Advance(2500));
  EXPECT_TRUE(grid.Advance(2500));
  EXPECT_FALSE(grid.Advance(2500));
  EXPECT_TRUE(grid.Advance(3000));
}

TEST(NetworkLoopPaceTest, BusyWaitsShortIdleWaitsUntilTheNextTick) {
  struct Case {
    bool work_left;
    uint64_t now_ms;
    int wait_ms;
  };
  // On a grid whose point is 10,000 ms.
  const Case cases[] = {
      {true, 10000, 25},    // busy: the short wait, whatever the tick
      {true, 10990, 25},
      {false, 10000, 1000},  // idle, just ticked: a whole second
      {false, 10300, 700},   // idle: until the next tick
      {false, 10990, 25},    // a tick within the short wait: no shorter
      {false, 11000, 0},     // a tick due: at once
      {false, 11700, 0},     // a tick late: at once
      {false, 9000, 1000},   // the clock went back: the grid starts afresh
  };
  for (const Case& c : cases) {
    NetworkLoopPace pace;
    pace.Finished(c.work_left);
    EXPECT_EQ(pace.busy(), c.work_left);
    EXPECT_EQ(pace.NextWaitMs(c.now_ms, 10000), c.wait_ms) << c.work_left << " " << c.now_ms;
  }
}

TEST(NetworkLoopPaceTest, StartsBusyAndFollowsEachIteration) {
  NetworkLoopPace pace;
  // Nothing has been looked at before the first wait.
  EXPECT_EQ(pace.NextWaitMs(10000, 10000), NetworkLoopPace::kBusyWaitMs);
  pace.Finished(false);
  EXPECT_EQ(pace.NextWaitMs(10000, 10000), NetworkLoopPace::kIdleWaitMs);
  pace.Finished(true);
  EXPECT_EQ(pace.NextWaitMs(10000, 10000), NetworkLoopPace::kBusyWaitMs);
  pace.Finished(false);
  EXPECT_EQ(pace.NextWaitMs(10000, 10000), NetworkLoopPace::kIdleWaitMs);
}

class CountedTask : public GenericNetworkTask {
 public:
  CountedTask(std::function<void()> function, std::atomic<int>* destroyed)
      : GenericNetworkTask(std::move(function)), destroyed_(destroyed) {}
  ~CountedTask() override { ++*destroyed_; }

 private:
  std::atomic<int>* destroyed_;
};

TEST(NetworkTaskQueueTest, RefusesTasksWhileClosedAndRunsOthersInOrder) {
  NetworkTaskQueue queue;
  std::atomic<int> destroyed{0};
  std::vector<int> ran;
  EXPECT_FALSE(queue.Post(std::make_unique<CountedTask>([&] { ran.push_back(0); }, &destroyed)));
  EXPECT_EQ(destroyed, 1);

  queue.SetAccepting(true);
  EXPECT_TRUE(queue.Post(std::make_unique<CountedTask>([&] { ran.push_back(1); }, &destroyed)));
  // A task may post: what it posts runs on the next pass.
  EXPECT_TRUE(queue.Post(std::make_unique<CountedTask>(
      [&] {
        ran.push_back(2);
        queue.Post(std::make_unique<CountedTask>([&] { ran.push_back(3); }, &destroyed));
      },
      &destroyed)));
  queue.RunAll();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(destroyed, 3);
  queue.RunAll();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

  queue.SetAccepting(false);
  EXPECT_FALSE(queue.Post(std::make_unique<CountedTask>([&] { ran.push_back(4); }, &destroyed)));
  queue.RunAll();
  EXPECT_EQ(ran.size(), 3u);
  EXPECT_EQ(destroyed, 5);
}

TEST(NetworkTaskQueueTest, AnEmptyFunctionThrows) {
  GenericNetworkTask task{std::function<void()>()};
  EXPECT_THROW(task.Run(), std::bad_function_call);
}

// Reads the eventfd's counter; 0 when nothing was written.
uint64_t DrainEventFd(const EventFD& socket) {
  uint64_t value = 0;
  if (read(socket.fd(), &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return 0;
  return value;
}

TEST(NetworkWakeupTest, WritesOnlyWhenTheLoopWaitsLongOrWhenForced) {
  NetworkLockGuard lock;
  ASSERT_TRUE(SocketTable::Get().OpenEpoll());
  auto* socket = new EventFD();
  ASSERT_TRUE(socket->Open());
  NetworkWakeup wakeup;
  wakeup.set_socket(socket);
  FakeClock clock;

  wakeup.set_loop_timeout(NetworkWakeup::kBusyTimeoutMs);
  EXPECT_FALSE(wakeup.Wakeup(false));
  EXPECT_EQ(DrainEventFd(*socket), 0u);
  EXPECT_EQ(wakeup.last_request(), 0);

  EXPECT_TRUE(wakeup.Wakeup(true));
  EXPECT_EQ(DrainEventFd(*socket), 1u);

  wakeup.set_loop_timeout(NetworkWakeup::kIdleTimeoutMs);
  EXPECT_TRUE(wakeup.Wakeup(false));
  EXPECT_EQ(DrainEventFd(*socket), 1u);
  EXPECT_EQ(wakeup.loop_timeout(), NetworkWakeup::kBusyTimeoutMs);
  EXPECT_EQ(wakeup.last_request(), GetMonotonicSeconds());

  // On the network thread itself a wake-up is pointless, forced or not.
  wakeup.set_network_thread(CurrentThreadId());
  wakeup.set_loop_timeout(NetworkWakeup::kIdleTimeoutMs);
  EXPECT_FALSE(wakeup.Wakeup(true));
  EXPECT_EQ(DrainEventFd(*socket), 0u);

  // Without a socket the timeout still drops.
  wakeup.set_network_thread(0);
  wakeup.set_socket(nullptr);
  EXPECT_FALSE(wakeup.Wakeup(false));
  EXPECT_EQ(wakeup.loop_timeout(), NetworkWakeup::kBusyTimeoutMs);
  DeleteSocket(socket);
}

class NamedSocket : public Socket {
 public:
  void OnEvent(uint32_t /*readiness*/) override {}
  uint32_t GetEventMask() override { return kWantRead | kWantErrors; }
  const char* GetClassName() const override { return "NamedSocket"; }
};

// A socket with work the loop finds only by looking again, for as long as
// it lives: a throttled transfer, say.
class AlwaysDueSocket : public NamedSocket {
 public:
  bool NeedsPromptVisit() const override { return true; }
};

// What the loop hands its session hook.
struct TickLog {
  std::mutex mutex;
  std::condition_variable changed;
  int ticks = 0;
  int iterations = 0;

  static TickLog& Get() {
    static TickLog log;
    return log;
  }
  static void Hook(bool tick, uint64_t /*elapsed_ms*/) {
    TickLog& log = Get();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.ticks += tick ? 1 : 0;
    ++log.iterations;
    log.changed.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    ticks = 0;
    iterations = 0;
  }
  int Ticks() {
    std::lock_guard<std::mutex> lock(mutex);
    return ticks;
  }
  int Iterations() {
    std::lock_guard<std::mutex> lock(mutex);
    return iterations;
  }
  bool WaitForTicks(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return ticks >= count; });
  }
  bool WaitForIterations(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return iterations >= count; });
  }
};

class NetworkThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { TickLog::Get().Reset(); }
  void TearDown() override {
    if (IsNetworkThreadRunning()) Network_Stop(&record_);
  }

  void Start(DnsResolver* resolver = nullptr) {
    NetworkThreadHooks hooks;
    hooks.session_tick = &TickLog::Hook;
    Network_Initialize(&record_, resolver, hooks);
    ASSERT_TRUE(IsNetworkThreadRunning());
  }

  // Runs the function on the network thread and waits for it.
  template <typename F>
  void RunOnNetworkThread(F function) {
    std::promise<void> done;
    ASSERT_TRUE(Network_PostTask([&] {
      function();
      done.set_value();
    }));
    ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
  }

  ThreadRecord record_;
};

TEST_F(NetworkThreadTest, PostedTasksRunOnTheNetworkThreadAndTheLoopTicks) {
  FakeClock clock;
  Start();
  bool on_network_thread = false;
  RunOnNetworkThread([&] { on_network_thread = IsNetworkThread(); });
  EXPECT_TRUE(on_network_thread);
  EXPECT_FALSE(IsNetworkThread());
  EXPECT_GE(GetMaxIoVectorCount(), 1);
  EXPECT_LE(GetMaxIoVectorCount(), 128);
  EXPECT_NE(GetNetworkBandwidthChannel(), nullptr);

  clock.AdvanceMilliseconds(1000);
  ASSERT_TRUE(TickLog::Get().WaitForTicks(1));
  // 5 s late: one tick, then the grid restarts at now.
  clock.AdvanceMilliseconds(5000);
  ASSERT_TRUE(TickLog::Get().WaitForTicks(2));
  // Two more passes of the loop without time moving: no catching up.
  RunOnNetworkThread([] {});
  RunOnNetworkThread([] {});
  EXPECT_EQ(TickLog::Get().Ticks(), 2);
  clock.AdvanceMilliseconds(999);
  RunOnNetworkThread([] {});
  RunOnNetworkThread([] {});
  EXPECT_EQ(TickLog::Get().Ticks(), 2);
  clock.AdvanceMilliseconds(1);
  ASSERT_TRUE(TickLog::Get().WaitForTicks(3));
  Network_Stop(&record_);
}

// Idle, the loop waits for the next tick: about one iteration a second
// rather than one every 25 ms (some more for the wake-ups of the test's own
// tasks; the bound is loose for busy machines).
TEST_F(NetworkThreadTest, AnIdleLoopWakesAboutOnceASecond) {
  Start();
  ASSERT_TRUE(TickLog::Get().WaitForTicks(1));
  const int first = TickLog::Get().Iterations();
  ASSERT_TRUE(TickLog::Get().WaitForTicks(4));
  EXPECT_LT(TickLog::Get().Iterations() - first, 30);
  Network_Stop(&record_);
}

// While a socket has work in view the loop keeps to its short wait: on a
// clock that does not move (no tick ever ends a wait), 50 iterations come
// within a second or so, where idle waits would take 50 s.
TEST_F(NetworkThreadTest, ASocketWithWorkInViewKeepsTheWaitsShort) {
  FakeClock clock;
  Start();
  RunOnNetworkThread([] { new AlwaysDueSocket(); });
  const int from = TickLog::Get().Iterations();
  EXPECT_TRUE(TickLog::Get().WaitForIterations(from + 50));
  Network_Stop(&record_);
}

// Work another thread leaves for the sweep (the check flag, under the
// network lock) ends an idle loop's long wait: the wake-up takes effect.
class IdleLoopWakeupTest : public NetworkThreadTest {
 protected:
  // Waits until the loop is idle: three more iterations, so that a whole
  // one ran with nothing asked of it.
  void WaitUntilIdle() {
    ASSERT_TRUE(TickLog::Get().WaitForIterations(TickLog::Get().Iterations() + 3));
    ASSERT_EQ(GetNetworkThreadState().wakeup.loop_timeout(), NetworkWakeup::kIdleTimeoutMs);
  }
  // A second of the fake clock that no wake-up has recorded yet: the next
  // one to take effect records it.
  int64_t FreshSecond() {
    if (GetMonotonicSeconds() == Network_GetLastWakeupRequest()) clock_.AdvanceSeconds(1);
    return GetMonotonicSeconds();
  }

  FakeClock clock_;
};

TEST_F(IdleLoopWakeupTest, ASocketFlaggedFromAnotherThreadWakesIt) {
  Start();
  Socket* socket = nullptr;
  RunOnNetworkThread([&] { socket = new NamedSocket(); });
  WaitUntilIdle();
  const int64_t second = FreshSecond();
  {
    NetworkLockGuard lock;
    ASSERT_EQ(socket->state_flags() & Socket::kCheckPending, 0);
    socket->SetStateFlags(Socket::kCheckPending);
  }
  // The wake-up took effect (the loop may already have served the flag and
  // gone idle again, so its timeout is not looked at).
  EXPECT_EQ(Network_GetLastWakeupRequest(), second);
  Network_Stop(&record_);
}

// A socket starts with the check flag.
TEST_F(IdleLoopWakeupTest, ASocketMadeOnAnotherThreadWakesIt) {
  Start();
  WaitUntilIdle();
  const int64_t second = FreshSecond();
  {
    NetworkLockGuard lock;
    new NamedSocket();
  }
  EXPECT_EQ(Network_GetLastWakeupRequest(), second);
  Network_Stop(&record_);
}

TEST_F(NetworkThreadTest, TheFinalDrainRunsQueuedTasksAndRefusesNewOnes) {
  Start();
  std::atomic<int> destroyed{0};
  std::atomic<bool> queued_ran{false};
  std::atomic<bool> late_ran{false};
  std::atomic<bool> late_accepted{true};
  // Ends the loop from inside it, with a task queued for the final drain
  // that in turn posts one more.
  RunOnNetworkThread([&] {
    record_.active = false;
    Network_PostTask(std::make_unique<CountedTask>(
        [&] {
          queued_ran = true;
          late_accepted = Network_PostTask(std::make_unique<CountedTask>([&] { late_ran = true; }, &destroyed));
        },
        &destroyed));
  });
  Network_Stop(&record_);
  EXPECT_TRUE(queued_ran);
  EXPECT_FALSE(late_accepted);
  EXPECT_FALSE(late_ran);
  EXPECT_EQ(destroyed, 2);
  EXPECT_FALSE(IsNetworkThreadRunning());
  EXPECT_FALSE(Network_PostTask([] {}));
}

TEST_F(NetworkThreadTest, ReleaseDeletesEverySocketLeftInTheTable) {
  ScopedLogMask mask(1);
  CaptureLog log;
  Start();
  RunOnNetworkThread([] {
    new NamedSocket();
    new NamedSocket();
  });
  Network_Stop(&record_);
  EXPECT_TRUE(SocketTable::Get().empty());
  std::vector<std::string> release_lines;
  for (const std::string& line : log.Lines()) {
    if (line.find("Network_ReleaseSockets") != std::string::npos) release_lines.push_back(line);
  }
  ASSERT_EQ(release_lines.size(), 4u);
  // The wake-up socket was the first entry.
  EXPECT_NE(release_lines[0].find("Network_ReleaseSockets: deleting EventFD"), std::string::npos);
  EXPECT_NE(release_lines[1].find("Network_ReleaseSockets: deleting NamedSocket"), std::string::npos);
  EXPECT_NE(release_lines[2].find("Network_ReleaseSockets: deleting NamedSocket"), std::string::npos);
  EXPECT_NE(release_lines[3].find("Network_ReleaseSockets: all sockets have been released"), std::string::npos);
}

// A layer above the network thread that keeps a pointer to a socket of the
// table, as LAN discovery does, and the session's hook: what each saw when
// the release ran it. The releasers stay registered for the process; a
// release with no socket kept records nothing of theirs.
struct ReleaseLog {
  std::mutex mutex;
  Socket* kept = nullptr;
  std::vector<std::string> events;

  static ReleaseLog& Get() {
    static ReleaseLog log;
    return log;
  }
  // Closes and forgets the kept socket; notes whether the table still held it.
  static void Forget(const char* name) {
    ReleaseLog& log = Get();
    std::lock_guard<std::mutex> lock(log.mutex);
    if (!log.kept) return;
    SocketTable& table = SocketTable::Get();
    bool in_table = false;
    for (size_t i = 0; i < table.size(); ++i) in_table = in_table || table.at(i) == log.kept;
    log.events.push_back(std::string(name) + (in_table ? " in the table" : " gone"));
    if (std::string(name) == "second") {
      log.kept->Close(false);
      log.kept = nullptr;
    }
  }
  static void First() { Forget("first"); }
  static void Second() { Forget("second"); }
  static void Session() {
    ReleaseLog& log = Get();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.events.push_back(log.kept ? "session, socket still kept" : "session");
  }
};

TEST_F(NetworkThreadTest, SocketReleasersRunOnceEachInOrderBeforeTheSessionHookWhileTheTableHoldsTheSockets) {
  Network_AddSocketReleaser(&ReleaseLog::First);
  Network_AddSocketReleaser(&ReleaseLog::Second);
  Network_AddSocketReleaser(&ReleaseLog::First);
  NetworkThreadHooks hooks;
  hooks.release_session_sockets = &ReleaseLog::Session;
  Network_Initialize(&record_, nullptr, hooks);
  RunOnNetworkThread([] {
    ReleaseLog& log = ReleaseLog::Get();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.events.clear();
    log.kept = new NamedSocket();
  });
  Network_Stop(&record_);
  EXPECT_TRUE(SocketTable::Get().empty());
  ReleaseLog& log = ReleaseLog::Get();
  std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_EQ(log.kept, nullptr);
  EXPECT_EQ(log.events, (std::vector<std::string>{"first in the table", "second in the table", "session"}));
}

TEST_F(NetworkThreadTest, ResolverCompletionsRunOnTheNetworkThread) {
  DnsResolver resolver;
  Start(&resolver);
  const std::optional<uint32_t> queue = Network_GetCompletionQueueId();
  ASSERT_TRUE(queue.has_value());
  std::promise<bool> completed_on_network_thread;
  std::promise<size_t> results;
  resolver.AddRequest(std::make_shared<DnsRequest>("127.0.0.1", 80,
                                                   [&](DnsRequest& request) {
                                                     results.set_value(request.results().size());
                                                     completed_on_network_thread.set_value(IsNetworkThread());
                                                   }),
                      *queue);
  std::future<bool> done = completed_on_network_thread.get_future();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_EQ(results.get_future().get(), 1u);
  Network_Stop(&record_);
  EXPECT_FALSE(Network_GetCompletionQueueId().has_value());
}

TEST_F(NetworkThreadTest, RestartsAfterAStop) {
  for (int round = 0; round < 2; ++round) {
    Start();
    bool ran = false;
    RunOnNetworkThread([&] { ran = true; });
    EXPECT_TRUE(ran);
    Network_Stop(&record_);
    EXPECT_FALSE(IsNetworkThreadRunning());
  }
}

}  // namespace
}  // namespace zuza
