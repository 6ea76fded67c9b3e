#pragma once
// The dump file of one crash, made from inside the signal handler with
// async-signal-safe calls only: no allocation, no locks, no stdio.
//
// A dump is text, with raw bytes where memory is copied. In order: a header
// (program version, time, process and thread), the signal with its code and
// faulting address, the registers, the words at the top of the crashing
// stack, each registered memory region as a line "memory <address> <length>"
// followed by exactly that many bytes (unreadable ones as zeros) and a line
// feed, the memory map (/proc/self/maps) and a backtrace. Memory is copied
// through a pipe, so an unmapped address reads as unreadable instead of
// faulting again.

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

namespace zuza {

struct AppMemoryRegion {
  const void* address;
  size_t length;
};

struct CrashContext {
  int signal;
  const siginfo_t* info;
  const void* ucontext;  // the ucontext_t of the interrupted thread
  pid_t pid;
  pid_t tid;
  const AppMemoryRegion* regions;
  size_t region_count;
};

// Creates a new dump file in directory, named "<seconds>-<pid>-<tid>.dmp"
// ("-<n>" before ".dmp" while the name is taken): exclusively, never through
// a link, mode 0600. The descriptor, or -1 when no file can be made.
int CreateCrashDumpFile(const char* directory, pid_t pid, pid_t tid);

void WriteCrashDump(int fd, const CrashContext& crash);

// Must run once outside any signal handler before a dump is written: the
// first backtrace() loads the unwinder, which allocates.
void PrepareCrashBacktrace();

}  // namespace zuza
