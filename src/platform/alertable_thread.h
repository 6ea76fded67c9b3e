#pragma once
// The base of long-running service threads that sleep on a wake-up event and
// are stopped by a flag plus a wake-up.
//
// The derived thread body runs one protocol: at the top of every pass it reads
// the stop flag and leaves when it is set; otherwise it passes the run gate,
// waits on wake_event_ with its own time-out and does the pass's work. Other
// threads call Wake after queueing work. Stop sets the flag before it signals
// the event, so a woken thread always sees the flag.
//
// The owner starts the thread once, stops it before destroying the object
// (the body must not outlive its object) and keeps the ThreadRecord.

#include <atomic>
#include <cstdint>

#include "platform/cpu_set.h"
#include "platform/event_object.h"

namespace zuza {

struct ThreadRecord;

class AlertableThread {
 public:
  AlertableThread();
  virtual ~AlertableThread();
  AlertableThread(const AlertableThread&) = delete;
  AlertableThread& operator=(const AlertableThread&) = delete;

  // The thread body. The base version does nothing and returns 0.
  virtual uintptr_t Run();
  // True when the thread was created.
  virtual bool Start(ThreadRecord* record, const CpuSet& cpus);
  // Does nothing unless the record is active; otherwise clears it, sets the
  // stop flag, wakes the thread and joins it.
  virtual void Stop(ThreadRecord* record);

  void Wake();
  void SetStopFlag(bool stop);

 protected:
  uint64_t thread_id_ = 0;  // set before Run starts
  EventObject wake_event_;  // automatic reset
  std::atomic<bool> stop_flag_{false};
  // GetMonotonicSeconds when the object was built; bodies use it to run work
  // once per second.
  int64_t last_tick_;
};

}  // namespace zuza
