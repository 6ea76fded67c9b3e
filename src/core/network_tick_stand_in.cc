#include "core/network_tick_stand_in.h"

#include "core/main_thread_queue.h"
#include "platform/clock_cache.h"
#include "platform/cpu_set.h"
#include "platform/event_object.h"

namespace zuza {

namespace {
constexpr uint32_t kTickIntervalMs = 1000;
}  // namespace

NetworkTickStandIn::~NetworkTickStandIn() {
  Stop();
}

bool NetworkTickStandIn::Start() {
  stop_flag_ = false;
  CpuSet no_affinity;
  ClearCpuSet(&no_affinity);
  return AlertableThread::Start(&record_, no_affinity);
}

void NetworkTickStandIn::Stop() {
  AlertableThread::Stop(&record_);
}

uintptr_t NetworkTickStandIn::Run() {
  while (!stop_flag_) {
    // Woken only to stop: a wake-up is not a tick.
    if (WaitEventObject(wake_event_, kTickIntervalMs) == WaitResult::kSignalled) continue;
    RefreshClockCache();
    QueueMainThreadTick();
  }
  return 0;
}

}  // namespace zuza
