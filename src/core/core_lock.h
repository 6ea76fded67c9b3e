#pragma once

#include <mutex>

#include "base/thread_annotations.h"

namespace zuza {

// The core lock as the thread-safety analysis sees it
// (base/thread_annotations.h): the core objects' members are
// ZUZA_GUARDED_BY(g_core_lock), the functions that must run under it
// ZUZA_REQUIRES(g_core_lock). Only the analysis names it, so it has no
// definition; the mutex itself is core_lock.cc's.
//
// The mutex is recursive and the analysis knows no recursive lock: a guard
// made where the analysis already sees the lock held is refused, though it
// would nest. It sees a guard hold the lock from its making to its end; a
// Lock or Unlock in between is not seen.
class ZUZA_CAPABILITY("core lock") CoreLockCapability {};
extern CoreLockCapability g_core_lock;

// The core lock: the one process-wide recursive mutex under which all folder,
// peer-state and user-interface work runs. The core message thread holds it
// for the whole of each pass; other threads take it before they touch core
// objects. Where the network mutex is needed as well, the core lock is taken
// first.
//
// A CoreLock guard belongs to one thread. Guards nest freely on one thread:
// the calling thread stays the recorded owner until its outermost guard lets
// go. The mutex is made on first use and lives until the process ends.

class ZUZA_SCOPED_CAPABILITY CoreLock {
 public:
  CoreLock() ZUZA_ACQUIRE(g_core_lock);
  // A guard that does not hold the lock yet; Lock() takes it.
  explicit CoreLock(std::defer_lock_t) ZUZA_EXCLUDES(g_core_lock);
  ~CoreLock() ZUZA_RELEASE();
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
