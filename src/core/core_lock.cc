#include "core/core_lock.h"

#include <pthread.h>

#include <atomic>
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

// Written only by the holder of the mutex; read by any thread, which can only
// find its own id there if it holds the mutex itself.
std::atomic<int32_t> g_depth{0};
std::atomic<pthread_t> g_owner{0};

}  // namespace

CoreLock::CoreLock(bool lock_now) {
  CoreMutex();
  if (lock_now) Lock();
}

CoreLock::~CoreLock() {
  Unlock();
}

void CoreLock::Lock() {
  if (!LOG_ASSERT(!held_)) return;
  pthread_mutex_lock(CoreMutex());
  held_ = true;
  g_depth.fetch_add(1, std::memory_order_relaxed);
  g_owner.store(pthread_self(), std::memory_order_relaxed);
}

int CoreLock::Unlock() {
  if (!held_) return EPERM;
  held_ = false;
  if (g_depth.fetch_sub(1, std::memory_order_relaxed) <= 1) g_owner.store(0, std::memory_order_relaxed);
  return pthread_mutex_unlock(CoreMutex());
}

bool IsCoreLockedByCurrentThread() {
  return g_depth.load(std::memory_order_relaxed) > 0 &&
         pthread_equal(g_owner.load(std::memory_order_relaxed), pthread_self());
}

}  // namespace zuza
