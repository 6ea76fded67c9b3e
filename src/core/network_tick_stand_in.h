#pragma once
// Stands in for the network thread's once-a-second duties until that thread
// exists: refreshing the clock cache (the core's seconds clock) and posting
// the main-thread tick, so that the core's once-a-second work runs and a
// recorded shutdown signal is acted on. The network thread takes its place.
//
// One owner starts and stops it; Stop (or the destructor) joins the thread.

#include <cstdint>

#include "platform/alertable_thread.h"
#include "platform/thread_record.h"

namespace zuza {

class NetworkTickStandIn : public AlertableThread {
 public:
  ~NetworkTickStandIn() override;

  bool Start();
  void Stop();
  uintptr_t Run() override;

 private:
  using AlertableThread::Start;
  using AlertableThread::Stop;

  ThreadRecord record_;
};

}  // namespace zuza
