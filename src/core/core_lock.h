#pragma once

namespace zuza {

// The core lock: the one process-wide recursive mutex under which all folder,
// peer-state and user-interface work runs. The core message thread holds it
// for the whole of each pass; other threads take it before they touch core
// objects. Where the network mutex is needed as well, the core lock is taken
// first.
//
// A CoreLock guard belongs to one thread. Guards nest freely on one thread:
// the calling thread stays the recorded owner until its outermost guard lets
// go. The mutex is made on first use and lives until the process ends.

class CoreLock {
 public:
  explicit CoreLock(bool lock_now = true);
  ~CoreLock();
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;

  // Takes the lock through a guard that does not hold it.
  void Lock();
  // Releases it early; the mutex's unlock result, EPERM when this guard does
  // not hold it.
  int Unlock();

 private:
  bool held_ = false;
};

// True when the calling thread holds the core lock. Any thread may ask.
bool IsCoreLockedByCurrentThread();

}  // namespace zuza
