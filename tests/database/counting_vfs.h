#pragma once
// CountingVfs: for one test, the default SQLite file system is the one that
// was default before, with every read counted (calls, bytes, the largest
// single read) and every change to a file (a write, truncation, sync or
// deletion). The preloading file system is layered over it while it is
// installed; the destructor puts the previous default back and layers the
// preloading file system over that again.
//
// For crash tests, in a child process of a test only: KillBeforeChange(n)
// kills the process with SIGKILL right before its change number n (counted
// from 1), so that change and everything after it never happen.

#include <sqlite3.h>

#include <cstdint>

namespace zuza {

class CountingVfs {
 public:
  CountingVfs();
  ~CountingVfs();
  CountingVfs(const CountingVfs&) = delete;
  CountingVfs& operator=(const CountingVfs&) = delete;

  static int64_t reads();
  static int64_t bytes();
  static int64_t largest();
  static int64_t changes();
  // 0: none.
  static void KillBeforeChange(int64_t change);
  // Zeroes the counts and removes the kill point.
  static void Reset();

 private:
  sqlite3_vfs* previous_;
  sqlite3_vfs vfs_;
};

}  // namespace zuza
