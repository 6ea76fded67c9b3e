// A daemon in miniature for the signal and exit tests: the main loop with its
// queue, the signal handlers, the core message thread and the network thread
// that drives its tick. It writes "ready" on standard output once its
// loop has served the first tick, so every thread is up and running; log
// lines go to standard error.
//
//   main_loop_child signal   waits for SIGINT or SIGTERM and shuts down
//   main_loop_child hold     the same, but its core shutdown never ends
//                            (it writes "shutting down" first)
//   main_loop_child quit     the core thread asks to quit with code 3, "boom"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/main_loop.h"
#include "core/main_thread_queue.h"
#include "core/message_thread.h"
#include "core/process_signals.h"
#include "core/shutdown_message.h"
#include "platform/clock_cache.h"
#include "platform/thread_record.h"
#include "settings/settings_view.h"
#include "torrent/torrent_session.h"

using namespace zuza;

namespace {

ThreadRecord g_message_thread_record;

void Say(const char* line) {
  fprintf(stdout, "%s\n", line);
  fflush(stdout);
}

void StopCore() {
  // As the manager's destruction does: the network thread goes with the core.
  TorrentSession::Shutdown();
  GetVavoMessageThread()->Stop(&g_message_thread_record);
  GetVavoMessageThread()->DropPendingMessages();
}

bool ReportReadyOnFirstTick() {
  static bool reported = false;
  if (!reported) Say("ready");
  reported = true;
  return false;
}

void StopCoreNever() {
  Say("shutting down");
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  const bool hold = strcmp(argv[1], "hold") == 0;
  const bool quit = strcmp(argv[1], "quit") == 0;
  if (!hold && !quit && strcmp(argv[1], "signal") != 0) return 64;

  InstallSignalHandlers();
  RefreshClockCache();
  CreateMainThreadQueue();
  MainLoopHooks hooks;
  hooks.destroy_manager = hold ? StopCoreNever : StopCore;
  hooks.engine_shutting_down = ReportReadyOnFirstTick;
  SetMainLoopHooks(hooks);
  GetVavoMessageThread()->Start(&g_message_thread_record, nullptr);
  TorrentSession::Start(nullptr, g_main_settings);
  EnableConfigReloadOnHangup();

  if (quit) PostThreadMessage(std::make_unique<ShutdownMessage>(3, "boom"));
  return RunMainLoop(SettingsView(g_main_settings));
}
