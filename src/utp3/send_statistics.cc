#include "utp3/send_statistics.h"

namespace zuza {

namespace Utp3 {

void SendStatistics::Record(uint64_t pending, uint64_t sent, bool after_busy) {
  Counters& group = after_busy ? after_busy_ : after_idle_;
  uint64_t peak = group.peak_pending.load(std::memory_order_relaxed);
  while (pending > peak &&
         !group.peak_pending.compare_exchange_weak(peak, pending, std::memory_order_relaxed)) {
  }
  // A send pass never sends more than it found ready.
  group.unsent.fetch_add(pending > sent ? pending - sent : 0, std::memory_order_relaxed);
  group.sent.fetch_add(sent, std::memory_order_relaxed);
}

SendStatistics::Snapshot SendStatistics::Take() {
  auto take = [](std::atomic<uint64_t>& counter) { return counter.exchange(0, std::memory_order_relaxed); };
  auto take_group = [&take](Counters& counters) {
    Group group;
    group.unsent = take(counters.unsent);
    group.peak_pending = take(counters.peak_pending);
    group.sent = take(counters.sent);
    return group;
  };
  Snapshot snapshot;
  snapshot.after_idle = take_group(after_idle_);
  snapshot.after_busy = take_group(after_busy_);
  return snapshot;
}

}  // namespace Utp3

}  // namespace zuza
