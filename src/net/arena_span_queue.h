#pragma once
// ArenaSpanQueue carries spans from one producer thread to one consumer thread
// without a lock on the common path. The producer appends at the tail of a
// ring whose slots live in one arena block; a full ring grows by doubling up
// to its maximum, and past the maximum spans go to an overflow vector under a
// mutex. Once the overflow vector holds a span, every later push goes there
// too until the consumer has taken all of it, so spans never overtake one
// another.
//
// Threads: Push and PushAll on the producer thread only; Reader and Drain on
// the consumer thread only; IsEmpty and the slow-path count on either. Head is
// written by the consumer (and re-stored by the producer while it holds the
// ring exclusively), tail by the producer.
//
// Ring slots are raw storage. A span is written into a slot by move, taken out
// by a bitwise copy that leaves the slot's bytes alone, and copied bitwise when
// the ring grows, so that the producer may copy slots while the consumer takes
// from the same ring. The slots outside [head, tail) hold stale bytes that are
// never released; a replaced ring block is freed as plain bytes.
//
// The consumer holds the ring shared for the life of a Reader; the producer
// holds it exclusively only while it installs a grown ring, and waits for
// readers to finish first. A thread that is both producer and consumer must
// therefore not push while it holds a Reader.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "net/arena_span.h"
#include "utp3/spin_lock.h"

namespace zuza {

class ArenaPipeBuffer;

namespace Utp3 {
struct ArenaBlock;
}

// The span queues of the cross-thread pipes to the core message thread and
// to the network thread start with a tenth of this many slots and grow up to
// it.
constexpr uint64_t GetPipeQueueSize() {
  return 1024;
}

class ArenaSpanQueue {
 public:
  class Reader;

  // The ring starts with initial_capacity slots (it holds one span fewer) and
  // grows up to maximum_capacity slots.
  ArenaSpanQueue(uint64_t initial_capacity, uint64_t maximum_capacity);
  // Drains whatever is left; no Reader and no push may be running.
  ~ArenaSpanQueue();
  ArenaSpanQueue(const ArenaSpanQueue&) = delete;
  ArenaSpanQueue& operator=(const ArenaSpanQueue&) = delete;

  // Producer. The spans are moved in, in order; the sources are left empty.
  void Push(ArenaSpan span);
  void Push(std::span<ArenaSpan> spans);
  // Flushes the buffer's pending block references, moves all of its spans in
  // as one range in the buffer's order and leaves the buffer empty.
  void PushAll(ArenaPipeBuffer& buffer);

  // Either thread. Never waits: while the producer installs a grown ring the
  // queue has just received spans, and the answer is false.
  bool IsEmpty() const;

  // Consumer: releases every span.
  void Drain();

  // The pushes that appended to the overflow vector since the last take.
  uint64_t TakeSlowPathCount();
  bool HasSlowPathCount() const;

 private:
  friend class ArenaSpanQueueProbe;

  // One arena block of slots, each large enough for a span.
  struct RingStorage {
    std::byte* slots = nullptr;
    Utp3::ArenaBlock* block = nullptr;
    uint64_t count = 0;
  };

  static RingStorage NewRing(uint64_t count);
  static void HoldRing(const RingStorage& ring);
  static void DropRing(const RingStorage& ring);
  static std::byte* SlotOf(const RingStorage& ring, uint64_t index);

  // The push behind Push and PushAll: count spans from spans on, each moved
  // out as it is stored.
  template <typename SpanIt>
  void PushFrom(SpanIt spans, uint64_t count);
  template <typename SpanIt>
  void PushToOverflow(SpanIt spans, uint64_t count);
  // The producer's head, unwrapped against base (the head the push started
  // from): in [base, base + capacity).
  uint64_t UnwrappedHead(uint64_t base) const;

  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> tail_{0};
  uint64_t capacity_;
  uint64_t maximum_capacity_;
  RingStorage ring_;
  // The consumer holds it shared for a Reader's life; the producer holds it
  // exclusively while it installs a grown ring.
  mutable Utp3::SpinLock lock_;
  std::atomic<uint64_t> overflow_count_{0};
  mutable std::mutex mutex_;
  std::vector<ArenaSpan> overflow_;
  // The owner may read it on a thread other than the producer's.
  std::atomic<uint64_t> slow_path_count_{0};
};

// The consumer's cursor: a snapshot of the queue taken when it begins. Spans
// come in order, the ring's first and then the overflow vector's. Every span
// the reader steps over is consumed: one that was not taken is released by
// Next. Commit hands the consumed spans' room back to the producer.
class ArenaSpanQueue::Reader {
 public:
  explicit Reader(ArenaSpanQueue& queue);
  // Finishes when the owner has not.
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool HasMore() const;
  // Moves the current span out; taking the same span again gives an empty
  // span.
  ArenaSpan Take();
  // The current span's bytes, which stays in place; empty once it was taken.
  ByteVector CopyToByteVector() const;
  void Next();
  void Commit();
  // Commits and lets the producer replace the ring again. The reader then
  // has nothing more.
  void Finish();

 private:
  bool InRing() const { return ring_index_ != ring_end_; }
  void StepRing();

  ArenaSpanQueue& queue_;
  uint64_t ring_taken_ = 0;
  uint64_t overflow_taken_ = 0;
  // The overflow count at the start; the overflow part is [0, overflow_seen_)
  // of the vector as it was then.
  uint64_t overflow_seen_ = 0;
  bool locked_ = false;
  // Whether the current span has been taken (and counted) already.
  bool current_taken_ = false;
  uint64_t ring_start_ = 0;
  uint64_t ring_index_ = 0;
  uint64_t ring_end_ = 0;
  uint64_t overflow_index_ = 0;
  // Overflow spans this reader's commits erased from the vector's front.
  uint64_t overflow_erased_ = 0;
};

}  // namespace zuza
