#pragma once
// Per-thread disk accounting: how busy a thread is, the bytes it writes and
// reads through file handles (first and second channel of its SpeedMeter),
// and the kinds of disk work it did (the jobs' GetIoKind bits: 1 general,
// 2 scanning and hashing, 4 reading, 8 writing).
//
// One process-wide registry keyed by thread id holds the records. Records
// never move while they exist, so holders keep plain pointers. Disk workers
// hold their thread's record and the last holder's release erases it; the
// records of other threads stay. Holds are counted because the C library
// gives a joined thread's id to a later thread while the stopped worker still
// holds the record. The registry lock is held only to find, create or
// release; counters are updated without it.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "base/no_destructor.h"
#include "platform/load_meter.h"
#include "platform/speed_meter.h"

namespace zuza {

struct ThreadIoStats {
  LoadMeter loadMeter;
  SpeedMeter speedMeter;
  std::atomic<uint32_t> ioKindsSeen{0};        // OR of the kinds finished since the last tick
  std::atomic<uint32_t> ioKindRunning{0};      // the running job's kind, 0 between jobs
  std::atomic<uint32_t> ioKindsLastSecond{0};  // the last tick's roll of the two above
};

class ThreadIoStatsRegistry {
 public:
  static ThreadIoStatsRegistry& Get();

  ThreadIoStats& FindOrCreate(uint64_t thread_id);
  // FindOrCreate, counting one more holder.
  ThreadIoStats& Hold(uint64_t thread_id);
  // One holder less; the last one erases the record. Ids not held are left.
  void Release(uint64_t thread_id);
  bool Contains(uint64_t thread_id);

 private:
  struct Record {
    ThreadIoStats stats;
    uint32_t holders = 0;
  };

  friend class NoDestructor<ThreadIoStatsRegistry>;

  ThreadIoStatsRegistry() = default;

  std::mutex mutex_;
  std::map<uint64_t, Record> records_;
};

}  // namespace zuza
