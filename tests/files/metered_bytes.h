#pragma once
// What some work adds to its thread's disk meter: the body runs on a
// thread of its own whose meter starts afresh, and a fake clock moves on so
// that the meter gives up its counters.

#include <functional>
#include <thread>

#include "files/thread_io_stats.h"
#include "platform/speed_meter.h"
#include "platform/thread_record.h"
#include "support/fake_clock.h"

namespace zuza {

// first: bytes written; second: bytes read.
inline SpeedMeter::Counts MeteredBytes(const std::function<void()>& body) {
  FakeClock clock;
  SpeedMeter::Counts counts;
  std::thread([&] {
    SpeedMeter& meter = ThreadIoStatsRegistry::Get().FindOrCreate(CurrentThreadId()).speedMeter;
    // A thread before this one may have had the same id and left bytes.
    meter.Reset();
    body();
    clock.AdvanceSeconds(1);
    counts = meter.Update();
  }).join();
  return counts;
}

}  // namespace zuza
