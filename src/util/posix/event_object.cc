#include "util/posix/event_object.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <vector>

#include "util/log.h"

struct EventObject {
  bool signalled;     // guarded by mutex
  bool manual_reset;  // fixed at creation
  pthread_mutex_t mutex;
  pthread_cond_t condition;  // broadcast on every set and reset
};

namespace {

// The live events. Never destroyed: events may be closed from static
// destructors of other modules.
struct HandleList {
  std::recursive_mutex mutex;
  std::vector<EventHandle> handles;
};

HandleList& Handles() {
  static HandleList* list = new HandleList;
  return *list;
}

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr uint32_t kInfiniteSliceMs = 60000;

// Waits use the monotonic clock, so stepping the wall clock neither stretches
// nor cuts them short.
void InitMonotonicCondition(pthread_cond_t* condition) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(condition, &attributes);
  pthread_condattr_destroy(&attributes);
}

timespec MonotonicDeadline(uint32_t timeout_ms) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t nanoseconds = now.tv_nsec + static_cast<int64_t>(timeout_ms % 1000) * 1000000;
  timespec deadline;
  deadline.tv_sec = now.tv_sec + timeout_ms / 1000 + nanoseconds / kNanosecondsPerSecond;
  deadline.tv_nsec = nanoseconds % kNanosecondsPerSecond;
  return deadline;
}

// Every change is broadcast, so each waiter re-checks.
void StoreSignalled(EventHandle event, bool signalled) {
  pthread_mutex_lock(&event->mutex);
  event->signalled = signalled;
  pthread_cond_broadcast(&event->condition);
  pthread_mutex_unlock(&event->mutex);
}

}  // namespace

EventHandle CreateEventObject(const void*, bool manual_reset, bool initially_signalled, const char*) {
  auto* event = new EventObject;
  event->signalled = initially_signalled;
  event->manual_reset = manual_reset;
  pthread_mutex_init(&event->mutex, nullptr);
  InitMonotonicCondition(&event->condition);
  HandleList& list = Handles();
  std::lock_guard<std::recursive_mutex> lock(list.mutex);
  list.handles.push_back(event);
  return event;
}

void SetEventObject(EventHandle event) {
  if (LOG_ASSERT(event)) StoreSignalled(event, true);
}

void ResetEventObject(EventHandle event) {
  if (LOG_ASSERT(event)) StoreSignalled(event, false);
}

void WaitEventObject(EventHandle event, uint32_t timeout_ms) {
  if (!LOG_ASSERT(event)) return;
  const bool infinite = timeout_ms == kInfiniteWait;
  // A finite wait has one deadline: wake-ups that find the event taken by
  // another waiter do not extend it.
  timespec deadline = MonotonicDeadline(infinite ? kInfiniteSliceMs : timeout_ms);
  pthread_mutex_lock(&event->mutex);
  while (!event->signalled) {
    int error = pthread_cond_timedwait(&event->condition, &event->mutex, &deadline);
    if (error == ETIMEDOUT) {
      if (!infinite) break;
      deadline = MonotonicDeadline(kInfiniteSliceMs);
    } else if (error != 0) {
      LogAssertFailed(__FILE__, __LINE__);
    }
  }
  if (!event->manual_reset) event->signalled = false;
  pthread_mutex_unlock(&event->mutex);
}

bool CloseEventHandle(EventHandle handle) {
  HandleList& list = Handles();
  std::unique_lock<std::recursive_mutex> lock(list.mutex);
  for (size_t i = 0; i < list.handles.size(); ++i) {
    if (list.handles[i] != handle) continue;
    list.handles[i] = list.handles.back();
    list.handles.pop_back();
    lock.unlock();
    pthread_cond_destroy(&handle->condition);
    pthread_mutex_destroy(&handle->mutex);
    delete handle;
    return true;
  }
  return false;
}

void CloseHandle(intptr_t handle) {
  if (!LOG_ASSERT(handle != -1)) return;
  if (!CloseEventHandle(reinterpret_cast<EventHandle>(handle))) close(static_cast<int>(handle));
}
