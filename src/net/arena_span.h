#pragma once
// ArenaSpan: bytes moving through a connection stack, held by exactly one
// holder at a time and passed on by move. The span knows how its memory is
// owned: a slice of an arena block (it holds one use of the block), heap
// memory of its own (new uint8_t[]), or borrowed memory it never frees.
// Consuming bytes moves data forward; buffer and block stay, so that the
// release still finds the allocation. A span may be released on any thread:
// the only shared state it touches is its block's atomic use count.

#include <cstdint>

#include "arena/span_ownership.h"
#include "base/bytevector.h"

namespace zuza {

namespace Utp3 {
struct ArenaBlock;
}

class ArenaSpan {
 public:
  ArenaSpan() = default;
  // size bytes at data inside block; takes over one use of the block.
  ArenaSpan(uint8_t* data, Utp3::ArenaBlock* block, uint64_t size)
      : buffer_(data), block_(block), data_(data), size_(size) {}
  ~ArenaSpan() { Release(); }
  ArenaSpan(ArenaSpan&& other) noexcept;
  ArenaSpan& operator=(ArenaSpan&& other) noexcept;
  ArenaSpan(const ArenaSpan&) = delete;
  ArenaSpan& operator=(const ArenaSpan&) = delete;

  // size new heap bytes, owned by the span (uninitialised).
  static ArenaSpan NewHeap(uint64_t size);
  // Memory the span only refers to; its owner keeps it alive.
  static ArenaSpan Borrow(uint8_t* data, uint64_t size);

  uint8_t* buffer() const { return buffer_; }
  Utp3::ArenaBlock* block() const { return block_; }
  SpanOwnership ownership() const { return ownership_; }
  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  bool empty() const { return buffer_ == nullptr; }

  // Marks the first n bytes consumed; n at most size().
  void Consume(uint64_t n);
  // Takes back n bytes in front of the data (consumed ones, or room left
  // there on purpose), which become the first bytes of the span. False, and
  // nothing changes, when the span is empty or fewer than n bytes lie
  // between its buffer and its data.
  bool Unconsume(uint64_t n);
  // Drops the block's use or frees owned heap memory; the span is empty
  // afterwards, so a second release does nothing.
  void Release();
  // The unconsumed bytes as a vector; the span is released.
  ByteVector MoveToByteVector();
  // Keeps only the first n bytes; n at most size(). The allocation stays.
  void Truncate(uint64_t n);

 private:
  friend class ArenaPipeBuffer;  // joins adjacent appends into one span

  uint8_t* buffer_ = nullptr;
  Utp3::ArenaBlock* block_ = nullptr;
  SpanOwnership ownership_ = SpanOwnership::kNotOwned;
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace zuza
