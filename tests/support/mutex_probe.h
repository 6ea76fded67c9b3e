#pragma once
// Whether a mutex is free: asked from a thread of its own, since a thread
// that may hold the mutex cannot ask try_lock itself.

#include <mutex>
#include <thread>

namespace zuza {

inline bool FreeForAnotherThread(std::mutex& mutex) {
  bool taken = false;
  std::thread([&] {
    taken = mutex.try_lock();
    if (taken) mutex.unlock();
  }).join();
  return taken;
}

}  // namespace zuza
