#include "netconfig/network_lock.h"
#include "base/no_destructor.h"

#include <mutex>

namespace zuza {

namespace {

// Constructed on first use, so that code running before main may lock it, and
// never destroyed, so that threads still running at exit may unlock it.
std::recursive_mutex& NetworkMutex() {
  static NoDestructor<std::recursive_mutex> mutex;
  return *mutex;
}

}  // namespace

void NetworkLock() {
  NetworkMutex().lock();
}

void NetworkUnlock() {
  NetworkMutex().unlock();
}

}  // namespace zuza
