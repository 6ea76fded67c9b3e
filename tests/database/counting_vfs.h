#pragma once
// CountingVfs: for one test, the default SQLite file system is the one that
// was default before, with every read counted (calls, bytes, the largest
// single read). The preloading file system is layered over it while it is
// installed; the destructor puts the previous default back and layers the
// preloading file system over that again.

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
  static void Reset();

 private:
  sqlite3_vfs* previous_;
  sqlite3_vfs vfs_;
};

}  // namespace zuza
