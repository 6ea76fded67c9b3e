#include "net/arena_span_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "arena/arena_block.h"
#include "base/bytevector.h"
#include "base/log.h"
#include "net/arena_pipe_buffer.h"

namespace zuza {

namespace {

// A span written into a slot with placement new is moved out by copying its
// bytes: a span is plain pointers and counts with nothing pointing into
// itself, and the slot's bytes are never released afterwards.
ArenaSpan CopyOutOf(const std::byte* slot) {
  ArenaSpan span;
  std::memcpy(static_cast<void*>(&span), slot, sizeof(ArenaSpan));
  return span;
}

const ArenaSpan& SpanAt(const std::byte* slot) {
  return *std::launder(reinterpret_cast<const ArenaSpan*>(slot));
}

}  // namespace

ArenaSpanQueue::RingStorage ArenaSpanQueue::NewRing(uint64_t count) {
  RingStorage ring;
  ring.block = Utp3::NewBlock(count * sizeof(ArenaSpan));
  ring.slots = reinterpret_cast<std::byte*>(ring.block->data);
  ring.count = count;
  HoldRing(ring);
  return ring;
}

void ArenaSpanQueue::HoldRing(const RingStorage& ring) {
  ring.block->AddUses(1);
}

void ArenaSpanQueue::DropRing(const RingStorage& ring) {
  if (ring.block->uses.fetch_sub(1, std::memory_order_acq_rel) == 1) Utp3::FreeBlock(ring.block);
}

std::byte* ArenaSpanQueue::SlotOf(const RingStorage& ring, uint64_t index) {
  return ring.slots + (index % ring.count) * sizeof(ArenaSpan);
}

ArenaSpanQueue::ArenaSpanQueue(uint64_t initial_capacity, uint64_t maximum_capacity)
    : capacity_(initial_capacity), maximum_capacity_(maximum_capacity), ring_(NewRing(initial_capacity)) {
  FATAL_ASSERT(initial_capacity >= 2 && maximum_capacity >= initial_capacity);
}

ArenaSpanQueue::~ArenaSpanQueue() {
  Drain();
  overflow_.clear();
  overflow_.shrink_to_fit();
  DropRing(ring_);
}

void ArenaSpanQueue::Push(ArenaSpan span) {
  PushFrom(&span, 1);
}

void ArenaSpanQueue::Push(std::span<ArenaSpan> spans) {
  PushFrom(spans.data(), spans.size());
}

void ArenaSpanQueue::PushAll(ArenaPipeBuffer& buffer) {
  // Walking the buffer flushes its pending uses first: the spans' block uses
  // are exact before the consumer can release them.
  PushFrom(buffer.begin(), buffer.SpanCount());
  buffer.Clear();
}

template <typename SpanIt>
void ArenaSpanQueue::PushFrom(SpanIt spans, uint64_t count) {
  if (count == 0) return;
  if (overflow_count_.load(std::memory_order_acquire) != 0) {
    PushToOverflow(spans, count);
    return;
  }

  // Positions are counted across the wrap from the head the push starts
  // from: the span at position i sits in slot i modulo the capacity of
  // whichever ring holds it, the installed one or a grown one that only this
  // push knows yet.
  const uint64_t base = head_.load(std::memory_order_acquire);
  const uint64_t tail = tail_.load(std::memory_order_relaxed);
  uint64_t end = tail < base ? tail + capacity_ : tail;
  RingStorage writing = ring_;
  HoldRing(writing);
  bool replaced = false;

  uint64_t written = 0;
  for (; written < count; ++written, ++spans) {
    const uint64_t head = UnwrappedHead(base);
    // A ring holds one span fewer than its slots: head equal to tail is
    // empty.
    const uint64_t needed = end - head + 1;
    if (needed > writing.count - 1) {
      uint64_t grown = writing.count;
      while (grown - 1 < needed && grown < maximum_capacity_) grown = std::min(grown * 2, maximum_capacity_);
      if (grown - 1 < needed) break;
      RingStorage larger = NewRing(grown);
      // Bitwise: the consumer may be taking these very spans from the
      // installed ring; the copies left behind in [head, its new head) die
      // unreleased.
      for (uint64_t i = head; i < end; ++i)
        std::memcpy(SlotOf(larger, i), SlotOf(writing, i), sizeof(ArenaSpan));
      DropRing(writing);
      writing = larger;
      replaced = true;
    }
    new (SlotOf(writing, end)) ArenaSpan(std::move(*spans));
    ++end;
  }

  if (!replaced) {
    tail_.store(end % capacity_, std::memory_order_release);
  } else {
    Utp3::SpinExclusiveGuard exclusive(lock_);
    // The consumer cannot commit now; its head lies between base and the
    // tail it last saw, across the old wrap.
    const uint64_t head = UnwrappedHead(base);
    DropRing(ring_);
    ring_ = writing;
    HoldRing(ring_);
    capacity_ = writing.count;
    head_.store(head % capacity_, std::memory_order_relaxed);
    tail_.store(end % capacity_, std::memory_order_release);
  }
  DropRing(writing);

  if (written < count) PushToOverflow(spans, count - written);
}

uint64_t ArenaSpanQueue::UnwrappedHead(uint64_t base) const {
  const uint64_t head = head_.load(std::memory_order_acquire);
  return head < base ? head + capacity_ : head;
}

template <typename SpanIt>
void ArenaSpanQueue::PushToOverflow(SpanIt spans, uint64_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint64_t i = 0; i < count; ++i, ++spans) overflow_.push_back(std::move(*spans));
  }
  overflow_count_.fetch_add(count, std::memory_order_release);
  slow_path_count_.fetch_add(1, std::memory_order_relaxed);
}

bool ArenaSpanQueue::IsEmpty() const {
  if (!lock_.TryLockShared()) return false;
  const bool empty = head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire) &&
                     overflow_count_.load(std::memory_order_acquire) == 0;
  lock_.UnlockShared();
  return empty;
}

void ArenaSpanQueue::Drain() {
  Reader reader(*this);
  while (reader.HasMore()) {
    reader.Take().Release();
    reader.Next();
  }
  reader.Finish();
}

uint64_t ArenaSpanQueue::TakeSlowPathCount() {
  return slow_path_count_.exchange(0, std::memory_order_relaxed);
}

bool ArenaSpanQueue::HasSlowPathCount() const {
  return slow_path_count_.load(std::memory_order_relaxed) != 0;
}

ArenaSpanQueue::Reader::Reader(ArenaSpanQueue& queue) : queue_(queue) {
  queue_.lock_.LockShared();
  locked_ = true;
  overflow_seen_ = queue_.overflow_count_.load(std::memory_order_acquire);
  // While the overflow vector holds spans the producer appends nothing to
  // the ring, so the tail read after the count covers every ring span that
  // precedes them.
  std::unique_lock<std::mutex> lock(queue_.mutex_, std::defer_lock);
  if (overflow_seen_ != 0) lock.lock();
  ring_start_ = queue_.head_.load(std::memory_order_relaxed);
  ring_index_ = ring_start_;
  ring_end_ = queue_.tail_.load(std::memory_order_acquire);
}

ArenaSpanQueue::Reader::~Reader() {
  Finish();
}

bool ArenaSpanQueue::Reader::HasMore() const {
  return InRing() || overflow_index_ < overflow_seen_;
}

ArenaSpan ArenaSpanQueue::Reader::Take() {
  if (!HasMore() || current_taken_) return ArenaSpan();
  current_taken_ = true;
  if (InRing()) {
    ++ring_taken_;
    return CopyOutOf(SlotOf(queue_.ring_, ring_index_));
  }
  ++overflow_taken_;
  std::lock_guard<std::mutex> lock(queue_.mutex_);
  return std::move(queue_.overflow_[overflow_index_ - overflow_erased_]);
}

ByteVector ArenaSpanQueue::Reader::CopyToByteVector() const {
  if (!HasMore() || current_taken_) return ByteVector();
  if (InRing()) {
    const ArenaSpan& span = SpanAt(SlotOf(queue_.ring_, ring_index_));
    return ByteVector(span.data(), span.size());
  }
  std::lock_guard<std::mutex> lock(queue_.mutex_);
  const ArenaSpan& span = queue_.overflow_[overflow_index_ - overflow_erased_];
  return ByteVector(span.data(), span.size());
}

void ArenaSpanQueue::Reader::Next() {
  if (!HasMore()) return;
  if (!current_taken_) Take().Release();
  current_taken_ = false;
  if (InRing()) {
    StepRing();
  } else {
    ++overflow_index_;
  }
}

void ArenaSpanQueue::Reader::StepRing() {
  ring_index_ = (ring_index_ + 1) % queue_.capacity_;
}

void ArenaSpanQueue::Reader::Commit() {
  if (!locked_) return;
  if (ring_taken_ != 0) {
    ring_start_ = (ring_start_ + ring_taken_) % queue_.capacity_;
    // Release: the slots were read before the producer may write them again.
    queue_.head_.store(ring_start_, std::memory_order_release);
    ring_taken_ = 0;
  }
  if (overflow_taken_ != 0) {
    {
      std::lock_guard<std::mutex> lock(queue_.mutex_);
      queue_.overflow_.erase(queue_.overflow_.begin(),
                             queue_.overflow_.begin() + static_cast<std::ptrdiff_t>(overflow_taken_));
    }
    queue_.overflow_count_.fetch_sub(overflow_taken_, std::memory_order_release);
    overflow_erased_ += overflow_taken_;
    overflow_taken_ = 0;
  }
}

void ArenaSpanQueue::Reader::Finish() {
  if (!locked_) return;
  Commit();
  queue_.lock_.UnlockShared();
  locked_ = false;
  ring_index_ = ring_end_;
  overflow_index_ = overflow_seen_;
  current_taken_ = false;
}

}  // namespace zuza
