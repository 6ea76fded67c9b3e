#pragma once
// SendStatistics: what the send threads found pending and what they sent,
// for the context's statistics line. The counters are split by whether the
// thread's previous pass sent something (after busy) or not (after idle).
// The statistics line also has two CPU-time figures; nothing in the
// engine measures them, so they are not kept here and print as 0.
//
// Threads: Record on any send thread, at once; Take on the context's
// owner. Every counter is an atomic of its own: a Take that races with a
// Record may see part of that pass, never lose a later one.

#include <atomic>
#include <cstdint>

namespace zuza {

namespace Utp3 {

class SendStatistics {
 public:
  struct Group {
    uint64_t unsent = 0;
    uint64_t peak_pending = 0;
    uint64_t sent = 0;
  };
  struct Snapshot {
    Group after_idle;
    Group after_busy;
  };

  // One pass that found pending > 0 packets ready and sent sent of them.
  void Record(uint64_t pending, uint64_t sent, bool after_busy);
  // Reads every counter and zeroes it.
  Snapshot Take();

 private:
  struct Counters {
    std::atomic<uint64_t> unsent{0};
    std::atomic<uint64_t> peak_pending{0};
    std::atomic<uint64_t> sent{0};
  };

  Counters after_idle_;
  Counters after_busy_;
};

}  // namespace Utp3

}  // namespace zuza
