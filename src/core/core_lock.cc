#include "core/core_lock.h"

#include <pthread.h>

#include <cerrno>
#include <cstdint>

#include "base/log.h"

namespace zuza {

namespace {

pthread_mutex_t* CoreMutex() {
  static pthread_mutex_t* const mutex = [] {
    auto* created = new pthread_mutex_t;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(created, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return created;
  }();
  return mutex;
}

// How many guards of the calling thread hold the mutex. Each thread sees only
// its own count, so asking needs no shared read: the thread-rule checks
// (core_sequence.h) ask at the entry of many members.
thread_local int32_t t_held_depth = 0;

}  // namespace

CoreLock::CoreLock() {
  Lock();
}

CoreLock::CoreLock(std::defer_lock_t) {
  CoreMutex();
}

CoreLock::~CoreLock() {
  Unlock();
}

void CoreLock::Lock() {
  if (!LOG_ASSERT(!held_)) return;
  pthread_mutex_lock(CoreMutex());
  held_ = true;
  ++t_held_depth;
}

int CoreLock::Unlock() {
  if (!held_) return EPERM;
  held_ = false;
  --t_held_depth;
  return pthread_mutex_unlock(CoreMutex());
}

bool IsCoreLockedByCurrentThread() {
  return t_held_depth > 0;
}

}  // namespace zuza
