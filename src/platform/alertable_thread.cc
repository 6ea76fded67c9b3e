#include "platform/alertable_thread.h"

#include "platform/monotonic_clock.h"
#include "platform/thread_record.h"

namespace zuza {

namespace {

uintptr_t AlertableThreadEntry(void* argument) {
  return static_cast<AlertableThread*>(argument)->Run();
}

}  // namespace

AlertableThread::AlertableThread()
    : wake_event_(CreateEventObject(EventReset::kAutomatic, false)), last_tick_(GetMonotonicSeconds()) {}

AlertableThread::~AlertableThread() = default;

uintptr_t AlertableThread::Run() {
  return 0;
}

bool AlertableThread::Start(ThreadRecord* record, const CpuSet& cpus) {
  return StartThread(record, AlertableThreadEntry, this, &thread_id_, cpus);
}

void AlertableThread::Stop(ThreadRecord* record) {
  if (!record->active) return;
  record->active = false;
  stop_flag_ = true;
  SetEventObject(wake_event_);
  JoinThread(record);
}

void AlertableThread::Wake() {
  SetEventObject(wake_event_);
}

void AlertableThread::SetStopFlag(bool stop) {
  stop_flag_ = stop;
}

}  // namespace zuza
