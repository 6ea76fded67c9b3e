// The main thread's loop run on a test thread: commands, the tick's update
// check and SIGHUP reload, and the exit sequence. The hooks record what the
// loop asks of the layers above it. Signals themselves are tested in a child
// process (main_loop_process_test.cc).

#include "core/main_loop.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/callback_event.h"
#include "base/exit_status.h"
#include "base/main_thread_command.h"
#include "base/strfmt.h"
#include "core/main_thread_queue.h"
#include "core/process_signals.h"
#include "netconfig/network_config.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

// What the hooks saw, and what they answer. Shared by the loop's thread and
// the test, under its mutex.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  int saves = 0;
  std::deque<bool> check_answers;
  bool state_loaded = true;
  int64_t version_change_time = 0;
  bool reload_answer = true;
  int reloaded_port = 0;
  bool engine_shutting_down = false;

  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
    changed.notify_all();
  }
};

Recorder* g_recorder = nullptr;

template <typename T>
T Read(T Recorder::*field) {
  std::lock_guard<std::mutex> lock(g_recorder->mutex);
  return g_recorder->*field;
}

MainLoopHooks RecordingHooks() {
  MainLoopHooks hooks;
  hooks.destroy_manager = [] { g_recorder->Record("destroy manager"); };
  hooks.is_manager_state_loaded = [] { return Read(&Recorder::state_loaded); };
  hooks.version_change_time = [] { return Read(&Recorder::version_change_time); };
  hooks.check_for_updates = [](uint32_t flags) {
    g_recorder->Record(FormatString("check %x", flags));
    std::lock_guard<std::mutex> lock(g_recorder->mutex);
    if (g_recorder->check_answers.empty()) return true;
    bool answer = g_recorder->check_answers.front();
    g_recorder->check_answers.pop_front();
    return answer;
  };
  hooks.cancel_pending_update_check = [] { g_recorder->Record("cancel update check"); };
  // Both change a network setting, as a transaction or a new vavo.conf
  // would, so the network layer shows whether the loop re-applied them.
  hooks.commit_settings_transaction = [](void* transaction) {
    g_recorder->Record(FormatString("commit %p", transaction));
    g_main_settings.net_outgoing_port = *static_cast<int*>(transaction);
  };
  hooks.reload_config = [] {
    g_recorder->Record("reload config");
    const bool applied = Read(&Recorder::reload_answer);
    if (applied) g_main_settings.net_outgoing_port = Read(&Recorder::reloaded_port);
    return applied;
  };
  hooks.reset_usage_statistics = [] { g_recorder->Record("reset usage statistics"); };
  hooks.save_usage_counters = [] {
    std::lock_guard<std::mutex> lock(g_recorder->mutex);
    ++g_recorder->saves;
    g_recorder->changed.notify_all();
  };
  hooks.engine_shutting_down = [] { return Read(&Recorder::engine_shutting_down); };
  return hooks;
}

class MainLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateMainThreadQueue();
    g_recorder = &recorder_;
    SetMainLoopHooks(RecordingHooks());
    SetExitStatus(0, nullptr);
    g_main_settings.check_update = 1;
    g_main_settings.check_update_beta = 0;
    saved_network_config_ = Network_GetConfig();
    saved_outgoing_port_ = g_main_settings.net_outgoing_port;
    RefreshClockCache();
    loop_ = std::async(std::launch::async, RunMainLoop, SettingsView(g_main_settings));
  }

  void TearDown() override {
    if (loop_.valid()) {
      EndMainLoop();
      loop_.get();
    }
    SetMainLoopHooks({});
    g_main_settings.check_update = 0;
    g_main_settings.net_outgoing_port = saved_outgoing_port_;
    Network_SetConfig(saved_network_config_);
    g_recorder = nullptr;
  }

  // Returns once the loop has served everything posted before the call:
  // command 260 (save the usage counters) is the marker.
  void Sync() {
    std::unique_lock<std::mutex> lock(recorder_.mutex);
    const int saves = recorder_.saves;
    lock.unlock();
    ASSERT_EQ(PostMainThreadCommand(kCommandSaveUsageCounters, nullptr), 1);
    lock.lock();
    recorder_.changed.wait(lock, [&] { return recorder_.saves > saves; });
  }

  std::vector<std::string> TakeCalls() {
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    std::vector<std::string> calls;
    calls.swap(recorder_.calls);
    return calls;
  }

  void Ticks(int count) {
    for (int i = 0; i < count; ++i) ASSERT_EQ(QueueMainThreadTick(), 1);
    Sync();
  }

  void AnswerChecks(std::deque<bool> answers) {
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    recorder_.check_answers = std::move(answers);
  }

  static uint16_t OutgoingPort() { return Network_GetConfig().outgoing_address.port; }

  FakeClock clock_{GetMonotonicMicroseconds() * 1000};
  Recorder recorder_;
  NetworkConfig saved_network_config_;
  int32_t saved_outgoing_port_ = 0;
  std::future<int> loop_;
};

using Calls = std::vector<std::string>;

TEST_F(MainLoopTest, TheFirstUpdateCheckComesWithThe31stTickThenOncePerDay) {
  Ticks(30);  // the first only looks for signals
  EXPECT_EQ(TakeCalls(), Calls{});
  Ticks(1);
  EXPECT_EQ(TakeCalls(), Calls{"check 1"});

  CachedWallClockSeconds += 86400;  // not yet more than a day
  Ticks(30);
  EXPECT_EQ(TakeCalls(), Calls{});
  CachedWallClockSeconds += 1;
  Ticks(30);
  EXPECT_EQ(TakeCalls(), Calls{"check 1"});
}

TEST_F(MainLoopTest, AFailedCheckIsRetriedOnceTheLastSuccessIs300SecondsOld) {
  g_main_settings.check_update_beta = 1;
  {
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    recorder_.version_change_time = CachedWallClockSeconds - 10;
  }
  AnswerChecks({false, true, true});
  Ticks(31);
  EXPECT_EQ(TakeCalls(), Calls{"check 881"});  // periodic, beta, never checked since the new version

  // A check on request succeeds; it does not clear the failed mark, so the
  // periodic check now waits 300 seconds, not a day.
  ASSERT_EQ(PostMainThreadCommand(kCommandCheckForUpdates, reinterpret_cast<void*>(2)), 1);
  Sync();
  EXPECT_EQ(TakeCalls(), Calls{"check 882"});
  CachedWallClockSeconds += 300;
  Ticks(30);
  EXPECT_EQ(TakeCalls(), Calls{});
  CachedWallClockSeconds += 1;
  Ticks(30);
  EXPECT_EQ(TakeCalls(), Calls{"check 81"});  // checked since the version changed
}

TEST_F(MainLoopTest, NoPeriodicCheckWhenSwitchedOffOrBeforeTheStateIsLoaded) {
  g_main_settings.check_update = 0;
  Ticks(31);
  EXPECT_EQ(TakeCalls(), Calls{});
  ASSERT_EQ(PostMainThreadCommand(kCommandCheckForUpdatesAlt, reinterpret_cast<void*>(2)), 1);
  Sync();
  EXPECT_EQ(TakeCalls(), Calls{"check 12"});  // on request, marked as switched off

  g_main_settings.check_update = 1;
  {
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    recorder_.state_loaded = false;
  }
  Ticks(30);
  EXPECT_EQ(TakeCalls(), Calls{});
}

class Event : public CallbackEvent {
 public:
  explicit Event(bool* destroyed) : CallbackEvent(nullptr, &Callback), destroyed_(destroyed) {}
  ~Event() override { *destroyed_ = true; }
  static uintptr_t Callback(void*, uint64_t) {
    g_recorder->Record("callback event ran");
    return 0;
  }

 private:
  bool* destroyed_;
};

TEST_F(MainLoopTest, ASettingsTransactionIsCommittedThenTheNetworkSettingsApplyAndOtherCodesAreIgnored) {
  int transaction = 41234;  // the port it sets
  ASSERT_EQ(PostMainThreadCommand(kCommandCommitSettings, &transaction), 1);
  for (uint32_t ignored : {kCommandNothing, 262u, 313u, 9999u}) PostMainThreadCommand(ignored, nullptr);
  bool event_destroyed = false;
  ASSERT_EQ((new Event(&event_destroyed))->Post(5), 1);
  Sync();
  EXPECT_EQ(TakeCalls(), (Calls{FormatString("commit %p", &transaction)}));
  EXPECT_EQ(OutgoingPort(), 41234);
  EXPECT_TRUE(event_destroyed);  // the record owned it
}

TEST_F(MainLoopTest, TwoQuitCommandsEndTheLoopOnceAndTheExitRunsInOrder) {
  // Both commands are queued before a loop serves them.
  EndMainLoop();
  loop_.get();
  TakeCalls();
  const int saves = Read(&Recorder::saves);
  ASSERT_EQ(PostMainThreadCommand(kCommandQuit, nullptr), 1);
  ASSERT_EQ(PostMainThreadCommand(kCommandQuit, nullptr), 1);

  SetExitStatus(3, "boom");
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunMainLoop(SettingsView(g_main_settings)), 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "**** ERROR ****\n**** boom\n");
  EXPECT_FALSE(IsQuitRequested());
  EXPECT_EQ(TakeCalls(), (Calls{"cancel update check", "destroy manager", "reset usage statistics"}));
  EXPECT_EQ(Read(&Recorder::saves), saves + 1);

  // Nothing was left behind: a new loop serves a command before its end.
  SetExitStatus(0, nullptr);
  loop_ = std::async(std::launch::async, RunMainLoop, SettingsView(g_main_settings));
  Sync();
  EXPECT_EQ(Read(&Recorder::saves), saves + 2);
}

TEST_F(MainLoopTest, AHangupIsReloadedByTheNextTickAndNotWhileTheEngineShutsDown) {
  {
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    recorder_.engine_shutting_down = true;
  }
  OnHangupSignal(SIGHUP);
  Ticks(1);
  EXPECT_EQ(TakeCalls(), Calls{});
  {
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    recorder_.engine_shutting_down = false;
    recorder_.reloaded_port = 41235;
  }
  Ticks(1);
  EXPECT_EQ(TakeCalls(), Calls{"reload config"});
  EXPECT_EQ(OutgoingPort(), 41235);  // re-applied after the reload
  Ticks(1);
  EXPECT_EQ(TakeCalls(), Calls{});  // once per request

  {
    std::lock_guard<std::mutex> lock(recorder_.mutex);
    recorder_.reload_answer = false;  // the file no longer parses
  }
  g_main_settings.net_outgoing_port = 41236;
  OnHangupSignal(SIGHUP);
  Ticks(1);
  EXPECT_EQ(TakeCalls(), Calls{"reload config"});
  EXPECT_EQ(OutgoingPort(), 41235);  // nothing re-applied
}

TEST_F(MainLoopTest, RecordsQueuedBeforeTheLoopWakesRunInPostingOrder) {
  EndMainLoop();
  loop_.get();
  TakeCalls();
  // All queued while no loop runs: the next one finds them at its first
  // look and serves them one by one.
  int first = 41237;
  int second = 41238;
  ASSERT_EQ(PostMainThreadCommand(kCommandCommitSettings, &first), 1);
  ASSERT_EQ(PostMainThreadCommand(kCommandCommitSettings, &second), 1);
  loop_ = std::async(std::launch::async, RunMainLoop, SettingsView(g_main_settings));
  Sync();
  EXPECT_EQ(TakeCalls(), (Calls{FormatString("commit %p", &first), FormatString("commit %p", &second)}));
  EXPECT_EQ(OutgoingPort(), 41238);
}

TEST_F(MainLoopTest, NothingBehindTheEndRecordIsServedByThatLoop) {
  EndMainLoop();
  loop_.get();
  TakeCalls();
  int transaction = 41239;
  ASSERT_EQ(EndMainLoop(), 1);
  ASSERT_EQ(PostMainThreadCommand(kCommandCommitSettings, &transaction), 1);
  EXPECT_EQ(RunMainLoop(SettingsView(g_main_settings)), 0);
  const Calls calls = TakeCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), FormatString("commit %p", &transaction)), 0);

  // The record stays queued for a later loop (and is drained here).
  loop_ = std::async(std::launch::async, RunMainLoop, SettingsView(g_main_settings));
  Sync();
  EXPECT_EQ(TakeCalls(), (Calls{FormatString("commit %p", &transaction)}));
}

TEST(MainThreadTest, OnlyTheRegisteredThreadIsTheMainThread) {
  RegisterMainThread();
  EXPECT_TRUE(IsMainThread());
  EXPECT_FALSE(std::async(std::launch::async, IsMainThread).get());
  std::async(std::launch::async, RegisterMainThread).get();
  EXPECT_FALSE(IsMainThread()) << "the last registration counts";
}

}  // namespace

}  // namespace zuza
