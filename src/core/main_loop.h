#pragma once
// The main thread's life after start-up: it serves its queue
// (core/main_thread_queue.h) until the end record, then shuts the core down,
// saves the usage counters and the settings, prints a recorded fatal error on
// standard error ("**** ERROR ****\n**** <message>\n") and answers the exit
// code (base/exit_status.h).
//
// The once-a-second tick runs the periodic update check on every 30th tick
// (the first tick only looks for signals), turns a recorded SIGINT or SIGTERM
// into the quit command and runs a SIGHUP reload (core/process_signals.h).
// Commands: 256 nothing; 257 commit the settings transaction it owns, then
// re-apply the network settings; 259 quit (once); 260 save the usage
// counters; 307 and 308 an update check on request; any other code is
// ignored. All of it runs on the main thread without the core lock.

#include <cstdint>

#include "settings/settings_view.h"

namespace zuza {

// Main-thread command codes.
constexpr uint32_t kCommandNothing = 256;
constexpr uint32_t kCommandCommitSettings = 257;
constexpr uint32_t kCommandQuit = 259;
constexpr uint32_t kCommandSaveUsageCounters = 260;
constexpr uint32_t kCommandCheckForUpdates = 307;
constexpr uint32_t kCommandCheckForUpdatesAlt = 308;
// The desktop UI's word that the core's state is loaded; passed over.
constexpr uint32_t kCommandStateLoaded = 313;

// Update-check flag bits.
constexpr uint32_t kUpdateCheckPeriodic = 0x1;
constexpr uint32_t kUpdateCheckDisabled = 0x10;
constexpr uint32_t kUpdateCheckBeta = 0x80;
constexpr uint32_t kUpdateCheckAfterVersionChange = 0x800;

// What the loop calls in the layers above it. Each owner installs its part
// during start-up, before the loop runs; a missing hook is skipped.
struct MainLoopHooks {
  // The manager: the whole shutdown of the core (saving vavo.dat); whether
  // vavo.dat has been loaded; the wall-clock second at which that load met a
  // stored version other than this one (0 when it did not).
  void (*destroy_manager)() = nullptr;
  bool (*is_manager_state_loaded)() = nullptr;
  int64_t (*version_change_time)() = nullptr;

  // The update checker (true when a check was made) and its pending request.
  bool (*check_for_updates)(uint32_t flags) = nullptr;
  void (*cancel_pending_update_check)() = nullptr;

  // Settings: commits and destroys a SettingsTransaction posted with command
  // 257 (CommitPostedSettingsTransaction); re-reads vavo.conf after SIGHUP
  // and applies it to the settings and the manager, true when it did (a file
  // that no longer parses is logged and changes nothing). The loop then
  // re-applies the network settings.
  void (*commit_settings_transaction)(void* transaction) = nullptr;
  bool (*reload_config)() = nullptr;

  // Usage statistics: resets their state at exit; saves the usage counters
  // and with them the settings file.
  void (*reset_usage_statistics)() = nullptr;
  void (*save_usage_counters)() = nullptr;

  // The piece-transfer engine is shutting down: ticks do nothing meanwhile.
  bool (*engine_shutting_down)() = nullptr;
};

void SetMainLoopHooks(const MainLoopHooks& hooks);

// Start-up, on the main thread before the loop runs: records the calling
// thread as the main thread. IsMainThread answers on any thread; false for
// every thread until a thread registered.
void RegisterMainThread();
bool IsMainThread();

// The rest of the main thread's life; the process exit code. settings gives
// check_update and check_update_beta to the update checks.
int RunMainLoop(SettingsView settings);

}  // namespace zuza
