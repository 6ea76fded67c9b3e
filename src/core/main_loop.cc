#include "core/main_loop.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "base/callback_event.h"
#include "base/exit_status.h"
#include "base/log.h"
#include "base/main_thread_command.h"
#include "core/main_thread_queue.h"
#include "core/process_signals.h"
#include "netconfig/network_lock.h"
#include "platform/clock_cache.h"
#include "settings/network_settings.h"
#include "settings/settings_view.h"

namespace zuza {

namespace {

constexpr int64_t kUpdateCheckPeriod = 86400;
constexpr int64_t kUpdateCheckRetryPeriod = 300;
constexpr uint8_t kTicksPerUpdateCheck = 30;

MainLoopHooks g_hooks;

// Any thread reads it; set once by start-up.
std::atomic<std::thread::id> g_main_thread_id{};

// Lives in RunMainLoop for the duration of the loop.
struct MainLoopState {
  explicit MainLoopState(SettingsView view) : settings(view) {}

  const SettingsView settings;
  bool skip_update_check = true;  // the first tick only looks for signals
  uint8_t tick_counter = 0;
  int64_t last_update_check = 0;  // wall-clock seconds of the last successful check
  bool last_check_failed = false;
};

bool Enabled(bool (*hook)()) {
  return hook && hook();
}

bool Enabled(const SettingByte& setting) {
  return setting.load(std::memory_order_relaxed) != 0;
}

// Flag bits that the periodic and the requested checks share.
uint32_t CommonUpdateCheckFlags(const MainLoopState& state) {
  uint32_t flags = 0;
  if (Enabled(state.settings->check_update_beta)) flags |= kUpdateCheckBeta;
  const int64_t version_changed = g_hooks.version_change_time ? g_hooks.version_change_time() : 0;
  if (state.last_update_check < version_changed) flags |= kUpdateCheckAfterVersionChange;
  return flags;
}

bool CheckForUpdates(uint32_t flags) {
  return g_hooks.check_for_updates && g_hooks.check_for_updates(flags);
}

void PeriodicUpdateCheck(MainLoopState* state) {
  if (++state->tick_counter < kTicksPerUpdateCheck) return;
  state->tick_counter = 0;
  const int64_t now = CachedWallClockSeconds;
  const int64_t period = state->last_check_failed ? kUpdateCheckRetryPeriod : kUpdateCheckPeriod;
  if (!Enabled(state->settings->check_update) || !Enabled(g_hooks.is_manager_state_loaded) ||
      state->last_update_check + period >= now) {
    return;
  }
  if (CheckForUpdates(kUpdateCheckPeriodic | CommonUpdateCheckFlags(*state))) {
    state->last_check_failed = false;
    state->last_update_check = now;
  } else {
    state->last_check_failed = true;
  }
}

// The reload that SIGHUP asked for, run here rather than in the handler: it
// allocates, parses and takes locks.
void ReloadConfigOnHangup() {
  if (!g_hooks.reload_config || !g_hooks.reload_config()) return;
  NetworkLockGuard network_lock;
  ApplyNetworkSettings(false, true);
}

void OnMainThreadTick(MainLoopState* state) {
  // Guards against a tick nested in work that the tick itself started.
  static bool tick_running = false;
  if (tick_running || Enabled(g_hooks.engine_shutting_down)) return;
  tick_running = true;

  if (state->skip_update_check) {
    state->skip_update_check = false;
  } else {
    PeriodicUpdateCheck(state);
  }
  if (int signal_number = TakeShutdownSignal()) {
    LogLine("Received shutdown request via signal %d", signal_number);
    PostMainThreadCommand(kCommandQuit, nullptr);
  }
  if (TakeHangupRequest()) ReloadConfigOnHangup();

  tick_running = false;
}

void OnMainThreadCommand(MainLoopState* state, const MainThreadMessage& message) {
  void* argument = reinterpret_cast<void*>(message.second);
  switch (message.first) {
    case kCommandCommitSettings:
      if (g_hooks.commit_settings_transaction) g_hooks.commit_settings_transaction(argument);
      ApplyNetworkSettings(false, true);
      break;
    case kCommandQuit:
      if (!IsQuitRequested()) EndMainLoop();
      break;
    case kCommandSaveUsageCounters:
      if (g_hooks.save_usage_counters) g_hooks.save_usage_counters();
      break;
    case kCommandCheckForUpdates:
    case kCommandCheckForUpdatesAlt: {
      uint32_t flags = static_cast<uint32_t>(message.second) | CommonUpdateCheckFlags(*state);
      if (!Enabled(state->settings->check_update)) flags |= kUpdateCheckDisabled;
      if (CheckForUpdates(flags)) state->last_update_check = CachedWallClockSeconds;
      break;
    }
    case CallbackEvent::kCommandCode:
      // Ignored like any other code; the record owns the event, so it is
      // freed rather than lost.
      delete static_cast<CallbackEvent*>(argument);
      break;
    default:
      // kCommandNothing, the network-reload command and the user
      // interface's codes.
      break;
  }
}

int64_t ProcessMainThreadQueue(MainLoopState* state) {
  MainThreadMessage message;
  for (;;) {
    if (!LOG_ASSERT(TakeMainThreadMessage(&message))) return 0;
    switch (message.id) {
      case kMainThreadEndLoop:
        return message.first;
      case kMainThreadTick:
        OnMainThreadTick(state);
        break;
      case kMainThreadCommand:
        OnMainThreadCommand(state, message);
        break;
      default:
        break;
    }
  }
}

}  // namespace

void SetMainLoopHooks(const MainLoopHooks& hooks) {
  g_hooks = hooks;
}

void RegisterMainThread() {
  g_main_thread_id.store(std::this_thread::get_id(), std::memory_order_release);
}

bool IsMainThread() {
  return g_main_thread_id.load(std::memory_order_acquire) == std::this_thread::get_id();
}

int RunMainLoop(SettingsView settings) {
  MainLoopState state(settings);
  ProcessMainThreadQueue(&state);
  if (g_hooks.cancel_pending_update_check) g_hooks.cancel_pending_update_check();
  if (g_hooks.destroy_manager) g_hooks.destroy_manager();
  if (g_hooks.reset_usage_statistics) g_hooks.reset_usage_statistics();
  if (g_hooks.save_usage_counters) g_hooks.save_usage_counters();
  const std::string message = GetExitMessage();
  if (!message.empty()) {
    fprintf(stderr, "**** ERROR ****\n**** %s\n", message.c_str());
    fflush(stderr);
  }
  SetQuitRequested(false);
  return GetExitCode();
}

}  // namespace zuza
