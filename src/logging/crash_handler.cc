#include "logging/crash_handler.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "base/log.h"

namespace zuza {

namespace {

constexpr int kHandledSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
// Room for the dump writer's buffers and the unwinder, with sanitizer frames.
constexpr size_t kAlternateStackSize = 256 * 1024;

std::atomic<ExceptionHandler*> g_installed{nullptr};
// The thread whose crash is being handled; 0 while none is.
std::atomic<pid_t> g_crashing_thread{0};

void InstallAlternateStack() {
  stack_t current;
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
      current.ss_size >= kAlternateStackSize)
    return;
  void* memory = mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  // Without one the handler runs on the crashing stack, which fails only on overflow.
  if (memory == MAP_FAILED) return;
  stack_t stack = {};
  stack.ss_sp = memory;
  stack.ss_size = kAlternateStackSize;
  sigaltstack(&stack, nullptr);
}

void RestoreDefaultActions() {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal : kHandledSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

ExceptionHandler::ExceptionHandler(const char* dump_directory, FilterCallback filter, void* callback_context)
    : filter_(filter), callback_context_(callback_context) {
  SetDumpDirectory(dump_directory);
  ExceptionHandler* none = nullptr;
  if (!LOG_ASSERT(g_installed.compare_exchange_strong(none, this))) return;
  PrepareCrashBacktrace();
  InstallAlternateStack();
  struct sigaction action = {};
  action.sa_sigaction = &ExceptionHandler::HandleSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // A crash signal inside the handler then ends the process by the kernel's hand.
  sigemptyset(&action.sa_mask);
  for (int signal : kHandledSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kHandledSignals) sigaction(signal, &action, nullptr);
}

void ExceptionHandler::SetDumpDirectory(const char* directory) {
  size_t length = strlen(directory);
  if (!LOG_ASSERT(length < sizeof dump_directory_)) return;
  memcpy(dump_directory_, directory, length + 1);
}

void ExceptionHandler::RegisterAppMemory(const void* address, size_t length) {
  size_t count = region_count_.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    if (regions_[i].address == address) {
      regions_[i].length = length;
      return;
    }
  }
  if (count == kMaxAppMemoryRegions) return;
  regions_[count] = AppMemoryRegion{address, length};
  region_count_.store(count + 1, std::memory_order_release);
}

void ExceptionHandler::HandleSignal(int signal, siginfo_t* info, void* ucontext) {
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  pid_t none = 0;
  if (g_crashing_thread.compare_exchange_strong(none, tid)) {
    if (ExceptionHandler* handler = g_installed.load()) handler->WriteDump(signal, info, ucontext, tid);
  } else if (none != tid) {
    // Another thread's crash is being written; that thread ends the process.
    for (;;) pause();
  }
  RestoreDefaultActions();
  // Blocked while this handler runs, so it arrives as the handler returns.
  syscall(SYS_tgkill, getpid(), tid, signal);
}

void ExceptionHandler::WriteDump(int signal, const siginfo_t* info, const void* ucontext, pid_t tid) {
  if (filter_ && !filter_(callback_context_)) return;
  pid_t pid = getpid();
  int fd = CreateCrashDumpFile(dump_directory_, pid, tid);
  if (fd < 0) return;
  CrashContext crash = {
      signal, info, ucontext, pid, tid, regions_, region_count_.load(std::memory_order_acquire)};
  WriteCrashDump(fd, crash);
  close(fd);
}

}  // namespace zuza
