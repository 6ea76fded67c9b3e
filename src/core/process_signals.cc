#include "core/process_signals.h"

#include <signal.h>

#include <atomic>

#include "platform/descriptor_io.h"

namespace zuza {

namespace {

// Only lock-free atomics are safe to share between a handler, which may run
// on any thread, and the main thread.
static_assert(std::atomic<sig_atomic_t>::is_always_lock_free);

std::atomic<sig_atomic_t> g_shutdown_signal_recorded{0};
std::atomic<sig_atomic_t> g_shutdown_signal_number{0};
std::atomic<sig_atomic_t> g_shutdown_signal_handled{0};
std::atomic<sig_atomic_t> g_hangup_requested{0};

void SetHandler(int signal_number, void (*handler)(int), const int* blocked, int blocked_count) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < blocked_count; ++i) sigaddset(&action.sa_mask, blocked[i]);
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  const int blocked_in_sigint[] = {SIGTERM, SIGHUP};
  const int blocked_in_sigterm[] = {SIGINT, SIGHUP};
  SetHandler(SIGINT, OnShutdownSignal, blocked_in_sigint, 2);
  SetHandler(SIGTERM, OnShutdownSignal, blocked_in_sigterm, 2);
  SetHandler(SIGHUP, SIG_IGN, nullptr, 0);
  InitFileCreationMask();
}

void EnableConfigReloadOnHangup() {
  const int blocked[] = {SIGINT, SIGTERM};
  SetHandler(SIGHUP, OnHangupSignal, blocked, 2);
}

void OnShutdownSignal(int signal_number) {
  signal(signal_number, SIG_DFL);
  g_shutdown_signal_number.store(signal_number);
  g_shutdown_signal_recorded.store(1);
}

void OnHangupSignal(int) {
  g_hangup_requested.store(1);
}

int TakeShutdownSignal() {
  if (!g_shutdown_signal_recorded.load() || g_shutdown_signal_handled.load()) return 0;
  g_shutdown_signal_handled.store(1);
  return g_shutdown_signal_number.load();
}

bool TakeHangupRequest() {
  return g_hangup_requested.exchange(0) != 0;
}

}  // namespace zuza
