#pragma once
// ExceptionHandler: the in-process crash handler. It catches SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT and SIGTRAP on an alternate stack (of the thread
// that creates it; other threads use their own stacks), runs the filter,
// writes one dump file into the dump directory (crash_dump_writer.h), then
// restores the default actions and raises the signal again, so the process
// ends by the signal it got. One crash is handled at a time: a second
// crashing thread waits for the first to end the process.
//
// At most one exists. It is created on the main thread during start-up and
// never destroyed, since the signal handler may read it at any moment. The
// dump directory is changed only during start-up, before other threads exist.

#include <atomic>
#include <climits>
#include <cstddef>

#include "logging/crash_dump_writer.h"

namespace zuza {

class ExceptionHandler {
 public:
  // Runs in the crashing context before the dump is written; false: no dump.
  using FilterCallback = bool (*)(void* context);
  static constexpr size_t kMaxAppMemoryRegions = 32;

  // Installs the signal handlers. An empty directory means no dump is
  // written until one is set.
  ExceptionHandler(const char* dump_directory, FilterCallback filter, void* callback_context);
  ExceptionHandler(const ExceptionHandler&) = delete;
  ExceptionHandler& operator=(const ExceptionHandler&) = delete;

  // Later dumps go to directory; one too long for a path keeps the old one.
  void SetDumpDirectory(const char* directory);
  const char* dump_directory() const { return dump_directory_; }

  // Adds memory that later dumps copy; the same address again replaces its
  // length. Async-signal-safe (the filter calls it at crash time), for one
  // thread at a time; beyond kMaxAppMemoryRegions regions are dropped.
  void RegisterAppMemory(const void* address, size_t length);

 private:
  ~ExceptionHandler() = default;

  static void HandleSignal(int signal, siginfo_t* info, void* ucontext);
  void WriteDump(int signal, const siginfo_t* info, const void* ucontext, pid_t tid);

  char dump_directory_[PATH_MAX] = {};
  FilterCallback filter_;
  void* callback_context_;
  AppMemoryRegion regions_[kMaxAppMemoryRegions] = {};
  std::atomic<size_t> region_count_{0};
};

}  // namespace zuza
