#pragma once
// CircularBuffer: the engine's packet ring. Every per-socket packet queue
// keeps its records in one, each record holding one datagram's buffer. The
// ring has one writer at a time (the thread that owns the queue) and any
// number of readers on other threads. The writer appends at the tail, or
// places a record at a slot, inside a Writer transaction; readers read and
// change records in place and move the head under the ring's read lock
// (Reader). A full ring grows by doubling up to its maximum; the item array
// lives in an arena block with a counted reference, and a grown array
// replaces the old one only under the write lock, so a reader never sees a
// half-published array.
//
// Slots: every slot of an array holds a constructed item. The items from
// head up to tail are the ring's; every other slot holds no buffer. A ring
// of capacity slots holds at most capacity - 1 items: head equal to tail
// means empty.
//
// Ownership of slots during a transaction: readers touch only items below
// the lowest slot the open transaction writes. A writer that places a
// record below the tail therefore owns that slot and every slot above it
// until the commit; the queue's owner keeps its readers off them (a receive
// ring delivers only up to its in-order limit).
//
// Positions: head and tail count slots without wrapping since the ring was
// made (a slot is the position modulo the capacity), so a record keeps its
// position when the array grows, and a head read by one thread cannot be
// mistaken for the same slot a lap later. Reader indexes count items from
// the head.
//
// A thread that holds a Reader must not commit a grown transaction: the
// commit waits until the writer is the ring's only reader.

#include <algorithm>
#include <atomic>
#include <cassert>
#include <concepts>
#include <cstdint>
#include <memory>
#include <utility>

#include "arena/arena.h"
#include "arena/arena_block.h"
#include "utp3/spin_lock.h"

namespace zuza {

namespace Utp3 {

// A queued datagram's record: a buffer field holding the datagram, and
// fields the queue's owner defines. A default record holds nothing. Records
// move between slots and arrays by move assignment.
template <typename Record>
concept CircularBufferRecord = std::default_initializable<Record> && std::movable<Record> &&
                               requires(Record& record) {
                                 { record.buffer } -> std::same_as<Arena::Ptr&>;
                               };

// One slot of a ring.
template <CircularBufferRecord Record>
struct CircularBufferItem {
  Record record;
};

// Gives back the block uses of buffers one run at a time: consecutive
// buffers in the same arena block cost one atomic subtraction for the run.
// Heap buffers are freed one by one. Every buffer added is empty
// afterwards; the last run is given back by Flush or by the destructor.
class BufferRunRelease {
 public:
  BufferRunRelease() = default;
  ~BufferRunRelease() { Flush(); }
  BufferRunRelease(const BufferRunRelease&) = delete;
  BufferRunRelease& operator=(const BufferRunRelease&) = delete;

  void Add(Arena::Ptr& buffer);
  void Flush();

 private:
  ArenaBlock* block_ = nullptr;
  uint64_t run_ = 0;
};

namespace circular_buffer_detail {

// A block for an array of bytes payload bytes, holding one use for the
// caller.
ArenaBlock* NewArrayBlock(uint64_t bytes);
void HoldArrayBlock(ArenaBlock* block);
// Gives back one use; true when it was the last, and the caller then
// destroys the array and frees the block.
bool DropArrayBlock(ArenaBlock* block);
// The number of slots for an array that must hold needed items, growing
// from capacity by doubling up to maximum; 0 when even maximum slots are
// too few.
uint64_t GrownCapacity(uint64_t capacity, uint64_t maximum, uint64_t needed);

}  // namespace circular_buffer_detail

template <CircularBufferRecord Record>
class CircularBuffer {
 public:
  using Item = CircularBufferItem<Record>;
  class Writer;
  class Reader;

  // A maximum below the initial capacity is the initial capacity. A ring
  // of capacity 0 refuses every write.
  CircularBuffer(uint64_t capacity, uint64_t maximum_capacity);
  // Releases every item and gives back the array's reference. No Writer or
  // Reader may be alive.
  ~CircularBuffer();
  CircularBuffer(const CircularBuffer&) = delete;
  CircularBuffer& operator=(const CircularBuffer&) = delete;

  // The writer's thread, or under a Reader.
  uint64_t capacity() const { return capacity_; }
  uint64_t maximum_capacity() const { return maximum_capacity_; }
  uint64_t last_index() const { return last_index_; }
  // The array's block: the ring holds one use of it.
  ArenaBlock* array_block() const { return block_; }

  // Under the read lock: calls fn(item) on the items from the head, one at
  // a time, until it returns false or max calls were made; then releases
  // what is left of the accepted items' buffers and moves the head past
  // them. Returns the number of calls.
  template <typename Fn>
  uint64_t ConsumeFront(Fn&& fn, uint64_t max);
  // Under the read lock: releases every item and moves the head to the
  // tail.
  void Clear();

 private:
  struct Array {
    Item* items = nullptr;
    ArenaBlock* block = nullptr;
    uint64_t capacity = 0;
  };

  static Array NewArray(uint64_t capacity);
  static void HoldArray(const Array& array);
  static void DropArray(const Array& array);

  // Positions. head_: moved by readers under the read lock. tail_: stored
  // by the writer only.
  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> tail_{0};
  // Changed only under the write lock.
  uint64_t capacity_;
  uint64_t maximum_capacity_;
  uint64_t last_index_;
  Item* items_;
  ArenaBlock* block_;
  SpinLock lock_;
};

// The ring's read lock for as long as it lives, with the head and tail as
// they were when it was taken (the writer may append meanwhile; what it
// appends is not among this reader's items).
template <CircularBufferRecord Record>
class CircularBuffer<Record>::Reader {
 public:
  explicit Reader(CircularBuffer& ring);
  ~Reader() { ring_.lock_.UnlockShared(); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  uint64_t size() const { return size_; }
  uint64_t capacity() const { return ring_.capacity_; }
  // The position of the first item.
  uint64_t head() const { return head_; }
  // The index-th item from the head; index below size().
  Item& operator[](uint64_t index) const {
    assert(index < size_);
    return ring_.items_[(head_ + index) % ring_.capacity_];
  }
  // Releases the first count items (in runs) and moves the head past them.
  void PopFront(uint64_t count);

 private:
  CircularBuffer& ring_;
  uint64_t head_;
  uint64_t size_;
};

// A write transaction, on the writer's thread; one at a time per ring. It
// begins when constructed, and Commit publishes it (destroying an active
// transaction commits it). A write that would need
// more than the maximum capacity fails and leaves the ring as it was.
template <CircularBufferRecord Record>
class CircularBuffer<Record>::Writer {
 public:
  explicit Writer(CircularBuffer& ring);
  ~Writer() { Commit(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool active() const { return active_; }
  // Positions.
  uint64_t head() const { return head_; }
  uint64_t tail() const { return tail_; }
  uint64_t capacity() const { return array_.capacity; }

  // Makes room for the items up to position end (exclusive), growing the
  // array; false when the maximum does not allow it. An owner that must not
  // build a record it cannot store asks first; Append and Place reserve for
  // themselves.
  bool Reserve(uint64_t end);
  // Stores the record at the tail.
  bool Append(Record record);
  // Stores the record at position (at or after head()). A position at or
  // past the tail becomes the newest item and the slots skipped on the way
  // are emptied; a record already at a position below the tail is released
  // and replaced.
  bool Place(uint64_t position, Record record);
  // Publishes the tail and, when the array grew, the new array.
  void Commit();

 private:
  Item& At(uint64_t position) const { return array_.items[position % array_.capacity]; }
  // Moves the ring's items [from, to) from the ring's array into the
  // transaction's own.
  void MoveFromRing(uint64_t from, uint64_t to);

  CircularBuffer& ring_;
  bool active_ = true;
  uint64_t head_;
  uint64_t tail_;
  // The lowest position written; the items below it are still only in the
  // ring's array until the commit.
  uint64_t lowest_;
  uint64_t maximum_capacity_;
  // The ring's array, or a grown one only this transaction knows; the
  // transaction holds one use of its block.
  Array array_;
};

template <CircularBufferRecord Record>
typename CircularBuffer<Record>::Array CircularBuffer<Record>::NewArray(uint64_t capacity) {
  static_assert(alignof(Item) <= 16, "arena payloads are aligned to 16 bytes");
  Array array;
  if (capacity == 0) return array;
  array.block = circular_buffer_detail::NewArrayBlock(capacity * sizeof(Item));
  array.items = reinterpret_cast<Item*>(array.block->data);
  array.capacity = capacity;
  std::uninitialized_value_construct_n(array.items, capacity);
  return array;
}

template <CircularBufferRecord Record>
void CircularBuffer<Record>::HoldArray(const Array& array) {
  if (array.block) circular_buffer_detail::HoldArrayBlock(array.block);
}

template <CircularBufferRecord Record>
void CircularBuffer<Record>::DropArray(const Array& array) {
  if (!array.block || !circular_buffer_detail::DropArrayBlock(array.block)) return;
  std::destroy_n(array.items, array.capacity);
  FreeBlock(array.block);
}

template <CircularBufferRecord Record>
CircularBuffer<Record>::CircularBuffer(uint64_t capacity, uint64_t maximum_capacity)
    : capacity_(capacity),
      maximum_capacity_(std::max(capacity, maximum_capacity)),
      last_index_(capacity == 0 ? 0 : capacity - 1) {
  Array array = NewArray(capacity);
  items_ = array.items;
  block_ = array.block;
}

template <CircularBufferRecord Record>
CircularBuffer<Record>::~CircularBuffer() {
  Clear();
  DropArray({items_, block_, capacity_});
}

template <CircularBufferRecord Record>
template <typename Fn>
uint64_t CircularBuffer<Record>::ConsumeFront(Fn&& fn, uint64_t max) {
  Reader reader(*this);
  uint64_t calls = 0;
  uint64_t accepted = 0;
  while (accepted < reader.size() && calls < max) {
    ++calls;
    if (!fn(reader[accepted])) break;
    ++accepted;
  }
  reader.PopFront(accepted);
  return calls;
}

template <CircularBufferRecord Record>
void CircularBuffer<Record>::Clear() {
  Reader reader(*this);
  reader.PopFront(reader.size());
}

template <CircularBufferRecord Record>
CircularBuffer<Record>::Reader::Reader(CircularBuffer& ring) : ring_(ring) {
  ring_.lock_.LockShared();
  // Acquire: another reader released the items before it moved the head;
  // the writer stored the items before it published the tail.
  // The tail first: every item from a head read after it up to it was in
  // the ring when the head was read. Another reader may have moved the head
  // past that tail meanwhile; this reader then has no items.
  const uint64_t tail = ring_.tail_.load(std::memory_order_acquire);
  head_ = ring_.head_.load(std::memory_order_acquire);
  size_ = tail > head_ ? tail - head_ : 0;
}

template <CircularBufferRecord Record>
void CircularBuffer<Record>::Reader::PopFront(uint64_t count) {
  assert(count <= size_);
  if (count == 0) return;
  {
    BufferRunRelease release;
    for (uint64_t i = 0; i < count; ++i) release.Add((*this)[i].record.buffer);
  }
  head_ += count;
  size_ -= count;
  // Release: the writer reuses the slots only after it has seen the head
  // past them.
  ring_.head_.store(head_, std::memory_order_release);
}

template <CircularBufferRecord Record>
CircularBuffer<Record>::Writer::Writer(CircularBuffer& ring)
    : ring_(ring), maximum_capacity_(ring.maximum_capacity_), array_{ring.items_, ring.block_, ring.capacity_} {
  // Acquire: the slots readers released before moving the head are written
  // again by this transaction.
  head_ = ring_.head_.load(std::memory_order_acquire);
  // Relaxed: only this thread, the writer, stores the tail.
  tail_ = ring_.tail_.load(std::memory_order_relaxed);
  lowest_ = tail_;
  HoldArray(array_);
}

template <CircularBufferRecord Record>
bool CircularBuffer<Record>::Writer::Reserve(uint64_t end) {
  assert(active_);
  if (array_.capacity != 0 && end - head_ <= array_.capacity - 1) return true;
  // Acquire, as at the start.
  const uint64_t needed = end - ring_.head_.load(std::memory_order_acquire);
  if (array_.capacity != 0 && needed <= array_.capacity - 1) return true;
  const uint64_t capacity = circular_buffer_detail::GrownCapacity(array_.capacity, maximum_capacity_, needed);
  if (capacity == 0) return false;

  const Array old = array_;
  array_ = NewArray(capacity);
  // The items below lowest_ stay in the ring's array, where readers may
  // still change them; the commit moves them under the write lock.
  for (uint64_t position = lowest_; position < tail_; ++position)
    At(position) = std::move(old.items[position % old.capacity]);
  DropArray(old);
  return true;
}

template <CircularBufferRecord Record>
void CircularBuffer<Record>::Writer::MoveFromRing(uint64_t from, uint64_t to) {
  for (uint64_t position = from; position < to; ++position)
    At(position) = std::move(ring_.items_[position % ring_.capacity_]);
}

template <CircularBufferRecord Record>
bool CircularBuffer<Record>::Writer::Append(Record record) {
  return Place(tail_, std::move(record));
}

template <CircularBufferRecord Record>
bool CircularBuffer<Record>::Writer::Place(uint64_t position, Record record) {
  assert(position >= head_);
  if (!Reserve(std::max(position + 1, tail_))) return false;
  if (position < lowest_) {
    // The slots from here up become this transaction's: when the array
    // grew, their items move over now.
    if (array_.items != ring_.items_) MoveFromRing(position, lowest_);
    lowest_ = position;
  }
  for (; tail_ < position; ++tail_) At(tail_) = Item();
  At(position).record = std::move(record);
  tail_ = std::max(tail_, position + 1);
  return true;
}

template <CircularBufferRecord Record>
void CircularBuffer<Record>::Writer::Commit() {
  if (!active_) return;
  active_ = false;
  if (array_.items == ring_.items_) {
    // Release: the items were stored before the tail that covers them.
    ring_.tail_.store(tail_, std::memory_order_release);
    DropArray(array_);
    return;
  }

  Array old{ring_.items_, ring_.block_, ring_.capacity_};
  {
    SpinExclusiveGuard guard(ring_.lock_);
    // Relaxed: readers stored the head under the read lock, whose release
    // the write lock's wait for the readers to leave has acquired.
    MoveFromRing(ring_.head_.load(std::memory_order_relaxed), lowest_);
    ring_.items_ = array_.items;
    ring_.block_ = array_.block;
    ring_.capacity_ = array_.capacity;
    ring_.last_index_ = array_.capacity - 1;
    // Release: the writer's fast path has no lock; the items come first.
    ring_.tail_.store(tail_, std::memory_order_release);
  }
  // The ring took over the transaction's use of the new block.
  DropArray(old);
}

}  // namespace Utp3

}  // namespace zuza
