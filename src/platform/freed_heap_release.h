#pragma once
// FreedHeapRelease: hands the heap that a burst of frees left behind back to
// the system. The C library keeps the chunks of many small freed objects in
// its arenas, resident until the process ends: a state sync that took a
// million entries in, or the transfer of as many small files, leaves hundreds
// of megabytes of them once it is over. An owner counts the objects it frees
// and asks for a release once its burst has ended; a release walks every
// arena, so it is made once per burst, never once per object.
// Threads: an instance belongs to its owner's thread.

#include <cstdint>

namespace zuza {

class FreedHeapRelease {
 public:
  // burst: how many objects noted since the last release make one worth it.
  explicit FreedHeapRelease(uint64_t burst) : burst_(burst) {}

  void Note(uint64_t count) { noted_ += count; }
  // At the end of a burst: gives the freed heap back when at least `burst`
  // objects were noted since the last release, and starts counting afresh.
  // True when it did.
  bool ReleaseIfBurst();

 private:
  const uint64_t burst_;
  uint64_t noted_ = 0;
};

}  // namespace zuza
