#pragma once
// Helpers for tests that create files: the umask in force, and what ended up
// on disk.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zuza {

// Sets the process umask, and the file layer's creation mask from it, for one
// test; restores both.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// A file-size limit for one test, standing in for a full disk: writes past it
// fail with EFBIG (SIGXFSZ is ignored meanwhile) as they would with ENOSPC.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(uint64_t bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  uint64_t previous_limit_;
  void (*previous_handler_)(int);
};

// Permission bits of the entry itself (lstat); a failure fails the test.
mode_t ModeOf(const std::string& path);

// Everything left to read from the descriptor.
std::string ReadRest(int fd);
// The whole file; empty when it cannot be opened.
std::string ContentsOf(const std::string& path);

// Runs body in a child process working in `directory` and returns the
// child's exit status: body's result, or kCannotDropPrivileges when the child
// could not be set up. The child leaves with _exit.
constexpr int kCannotDropPrivileges = 77;
int RunInChild(const char* directory, int (*body)(void* context), void* context);
// The same as user and group 65534 when the test runs as root, so permission
// bits apply. The directory is entered before privileges are dropped, so the
// body's relative paths work even where that user could not reach it.
int RunUnprivileged(const char* directory, int (*body)(void* context), void* context);

// Something is at the path (lstat: a dangling link counts).
bool EntryExists(const std::string& path);

}  // namespace zuza
