#pragma once
// SpinLock: a reader/writer lock for holds of a few instructions between a
// handful of threads, where a mutex's sleep would cost more than the wait.
// Readers share it; the one writer first takes a read reference like any
// reader, then SpinWriteGuard upgrades it and waits until it is the only
// reader left. Waiting threads yield the processor between tries.

#include <sched.h>

#include <atomic>
#include <cstdint>

namespace zuza {

namespace Utp3 {

struct SpinLock {
  // A reader's increment of readers and its test of writer pair with the
  // writer's setting of writer and its test of readers, all sequentially
  // consistent: one of the two always sees the other.
  void LockShared() {
    for (;;) {
      while (writer.load(std::memory_order_acquire) != 0) sched_yield();
      if (TryLockShared()) return;
    }
  }

  // Takes a read reference unless a writer holds or is taking the lock.
  bool TryLockShared() {
    readers.fetch_add(1, std::memory_order_seq_cst);
    if (writer.load(std::memory_order_seq_cst) == 0) return true;
    readers.fetch_sub(1, std::memory_order_release);
    return false;
  }

  void UnlockShared() { readers.fetch_sub(1, std::memory_order_release); }

  std::atomic<int32_t> readers{0};
  std::atomic<int32_t> writer{0};
};

// The write hold of a SpinLock, taken by a thread that already holds a read
// reference of it. Moving a guard hands the hold over and leaves the source
// empty.
class SpinWriteGuard {
 public:
  SpinWriteGuard() = default;
  explicit SpinWriteGuard(SpinLock* lock) { Acquire(lock); }
  ~SpinWriteGuard() { Release(); }
  SpinWriteGuard(SpinWriteGuard&& other) noexcept : lock_(other.lock_) { other.lock_ = nullptr; }
  SpinWriteGuard& operator=(SpinWriteGuard&& other) noexcept {
    if (this != &other) {
      Release();
      lock_ = other.lock_;
      other.lock_ = nullptr;
    }
    return *this;
  }
  SpinWriteGuard(const SpinWriteGuard&) = delete;
  SpinWriteGuard& operator=(const SpinWriteGuard&) = delete;

  // Sets the writer flag, then waits until the caller's own read reference
  // is the only one left. A null lock holds nothing.
  void Acquire(SpinLock* lock) {
    Release();
    lock_ = lock;
    if (lock_ == nullptr) return;
    int32_t expected = 0;
    while (!lock_->writer.compare_exchange_weak(expected, 1, std::memory_order_seq_cst)) {
      expected = 0;
      sched_yield();
    }
    while (lock_->readers.load(std::memory_order_seq_cst) > 1) sched_yield();
  }

  void Release() {
    if (lock_ == nullptr) return;
    lock_->writer.store(0, std::memory_order_release);
    lock_ = nullptr;
  }

 private:
  SpinLock* lock_ = nullptr;
};

// A read reference held for a scope.
class SpinSharedGuard {
 public:
  explicit SpinSharedGuard(SpinLock& lock) : lock_(lock) { lock_.LockShared(); }
  ~SpinSharedGuard() { lock_.UnlockShared(); }
  SpinSharedGuard(const SpinSharedGuard&) = delete;
  SpinSharedGuard& operator=(const SpinSharedGuard&) = delete;

 private:
  SpinLock& lock_;
};

// The write hold for a scope, taken by a thread that holds no reference of
// the lock yet: a read reference, then the upgrade. Only one thread at a
// time may take it.
class SpinExclusiveGuard {
 public:
  explicit SpinExclusiveGuard(SpinLock& lock) : shared_(lock), write_(&lock) {}

 private:
  SpinSharedGuard shared_;
  SpinWriteGuard write_;
};

}  // namespace Utp3

}  // namespace zuza
