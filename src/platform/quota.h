#pragma once
// Quota: a budget refilled over time (the network layer counts datagrams per
// second) shared among consumers that each hold a QuotaSlot. At every refill
// each slot gets an equal base share of the new budget; what the slots left
// of their previous base is pooled and handed out again as a bonus, in
// proportion to how much of its previous allotment each slot used. Busy
// consumers get more than an equal share, idle ones give theirs away, and no
// consumer uses more than its base plus its bonus between two refills.
//
// Threads: consumers take from their own slot (QuotaSlot::Take) with atomic
// operations only, from any thread. AddSlot, ReleaseSlot and Refill take the
// quota's mutex; RefillByRate and RestartRate are called by one thread (the
// network timer), whose time fields are not locked. Slots never move once
// made (a deque grows and shrinks only at its ends), so consumers keep plain
// pointers to them until they release them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace zuza {

class Quota;

// Two cache lines: the counters and the owner on the first, the released
// flag at the start of the second, so consumers of neighbouring slots do not
// share a line with each other's counters.
struct alignas(64) QuotaSlot {
  // The usage of the allotment since the last refill.
  struct Usage {
    uint64_t percent;     // of the allotment used; 100 when nothing was allotted
    uint64_t unusedBase;  // base left over
  };

  explicit QuotaSlot(Quota* owner) : owner(owner) {}
  QuotaSlot(const QuotaSlot&) = delete;
  QuotaSlot& operator=(const QuotaSlot&) = delete;

  // Under the owner's mutex: the allowance until the next refill.
  void Set(uint64_t new_base, uint64_t new_bonus);
  // Empties the slot (atomically) and reports how much of the allotment was
  // used.
  Usage TakeUsage();
  // The consumer's take: up to *pending units, bonus first, then base;
  // *pending is lowered by what was taken. True while something is pending.
  bool Take(uint64_t* pending);

  std::atomic<uint64_t> base{0};
  std::atomic<uint64_t> bonus{0};
  Quota* const owner;
  uint64_t allotted = 0;  // base + bonus of the last refill
  alignas(64) bool released = false;
};
static_assert(sizeof(QuotaSlot) == 128);

class Quota {
 public:
  // With that many zeroed slots of its own.
  explicit Quota(size_t initial_slots);
  Quota(const Quota&) = delete;
  Quota& operator=(const Quota&) = delete;

  // The first released slot, its counters left as they are, or a new zeroed
  // one at the back.
  QuotaSlot* AddSlot();
  // Marks the slot released when it is one of this quota's; it stays counted
  // until reused or until it reaches the front at a refill.
  void ReleaseSlot(QuotaSlot* slot);
  // The same through the slot's owner.
  static void ReleaseSlotOf(QuotaSlot* slot);

  // Drops released slots at the front, then gives every slot an equal base
  // of total (rounded up) and its bonus share of the unused base.
  void Refill(uint64_t total);
  // Refill with rate times the seconds since the last call (0.01 s on the
  // first call after construction or RestartRate).
  void RefillByRate(uint64_t rate_per_second);
  void RestartRate() { started_ = false; }

  // The slot at that queue position; a position beyond the queue is a
  // programming error that stops the process.
  QuotaSlot* At(size_t index);
  size_t Count();

 private:
  // Mutex held: empties every slot into the pool and works out the shares.
  void Rebalance();

  std::deque<QuotaSlot> slots_;   // guarded by mutex_
  std::vector<uint64_t> shares_;  // guarded by mutex_, one per slot
  size_t count_ = 0;              // guarded by mutex_
  std::mutex mutex_;
  int64_t last_refill_ns_ = 0;
  bool started_ = false;
};

}  // namespace zuza
