#pragma once
// ArenaPipeBuffer: the producer-side buffer of a layer that produces data in
// many small writes. It hands out writable bytes from large arena blocks,
// records each write as a span, joins adjacent writes in one block into one
// span, and keeps the spans in order until the owner passes them on.
//
// One thread at a time (the owner's) uses the buffer. The uses of spans cut
// from the current block are counted in a pending count and added to the
// block's atomic use count in one step (a flush) when the buffer moves to
// another block and before any span can leave the buffer: every way out
// (walking the spans, Erase, Clear, IsEmpty, Trim, ToCleanup's function, the
// destructor) flushes first. A flush also ends joining, since the last
// span's use is no longer pending. Spans that have left may be released on
// any thread.

#include <boost/circular_buffer.hpp>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <string>

#include "arena/arena.h"
#include "arena/pending_uses.h"
#include "net/arena_span.h"

namespace zuza {

class ArenaPipeBuffer {
 public:
  // Spans of a burst that fit without allocating; later ones wait in the
  // overflow queue.
  static constexpr size_t kRingCapacity = 330;

  // block_count blocks of block_size bytes are allocated at once; the first
  // becomes the block the buffer writes into.
  ArenaPipeBuffer(std::string name, uint64_t block_count, uint64_t block_size);
  // Releases every span and frees the arena's blocks: nothing the buffer
  // produced may be alive elsewhere (otherwise hand it over with ToCleanup).
  ~ArenaPipeBuffer();
  ArenaPipeBuffer(const ArenaPipeBuffer&) = delete;
  ArenaPipeBuffer& operator=(const ArenaPipeBuffer&) = delete;

  // n writable bytes at the tail, recorded as a span (or added to the last
  // one); the caller copies its bytes there before the next call.
  uint8_t* Append(uint64_t n);
  bool IsEmpty();
  // Lets the arena free its idle blocks; the current block is never idle.
  void Trim();
  // Releases the first n spans; n at most SpanCount().
  void Erase(uint64_t n);
  void Clear();
  // Drops the buffer's hold on the block it writes into.
  void ReleaseWriteBlock();
  // Moves everything into a buffer of its own and returns the function that
  // empties it: it releases the spans and frees the blocks as they fall idle
  // (Utp3::Arena::WaitAllFree, pausing with pause when given), then destroys
  // it. It runs on another thread, once. This buffer is left with no spans
  // and no blocks.
  std::function<void()> ToCleanup(Utp3::Pause pause = {});

  // Front to back: the ring's spans, then the overflow queue's. The owner
  // may move spans out while walking and then Erase the ones it walked.
  class SpanIterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ArenaSpan;
    using difference_type = std::ptrdiff_t;
    using pointer = ArenaSpan*;
    using reference = ArenaSpan&;

    SpanIterator() = default;
    ArenaSpan& operator*() const { return buffer_->At(index_); }
    ArenaSpan* operator->() const { return &buffer_->At(index_); }
    SpanIterator& operator++() {
      ++index_;
      return *this;
    }
    SpanIterator operator++(int) {
      SpanIterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const SpanIterator& other) const { return index_ == other.index_; }

   private:
    friend class ArenaPipeBuffer;
    SpanIterator(ArenaPipeBuffer* buffer, size_t index) : buffer_(buffer), index_(index) {}
    ArenaPipeBuffer* buffer_ = nullptr;
    size_t index_ = 0;
  };
  // Flushes: the walked spans may go to other threads.
  SpanIterator begin();
  SpanIterator end() { return SpanIterator(this, SpanCount()); }

  size_t SpanCount() const { return ring_.size() + overflow_.size(); }
  size_t OverflowCount() const { return overflow_.size(); }
  // The appends that went to the overflow queue since the last take. Either
  // thread: the owner's statistics may read it while another thread writes.
  uint64_t TakeSlowPathCount();
  bool HasSlowPathCount() const;
  const Utp3::Arena& arena() const { return arena_; }
  Utp3::ArenaBlock* current_block() const { return current_; }

 private:
  ArenaPipeBuffer(ArenaPipeBuffer&& other) noexcept;
  ArenaSpan& At(size_t index) {
    return index < ring_.size() ? ring_[index] : overflow_[index - ring_.size()];
  }
  // Adds the pending uses to their block and ends joining.
  void Flush();
  void Store(ArenaSpan&& span);

  boost::circular_buffer<ArenaSpan> ring_;
  std::deque<ArenaSpan> overflow_;
  ArenaSpan* last_ = nullptr;
  Utp3::Arena arena_;
  Utp3::PendingUses pending_;
  Utp3::ArenaBlock* current_ = nullptr;  // the buffer holds one use on it
  uint64_t offset_ = 0;
  uint64_t current_size_ = 0;
  uint8_t* payload_ = nullptr;
  std::atomic<uint64_t> slow_path_count_{0};
};

}  // namespace zuza
