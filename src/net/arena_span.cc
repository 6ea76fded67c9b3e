#include "net/arena_span.h"

#include <utility>

#include "arena/arena_block.h"
#include "base/log.h"

namespace zuza {

ArenaSpan::ArenaSpan(ArenaSpan&& other) noexcept
    : buffer_(std::exchange(other.buffer_, nullptr)),
      block_(std::exchange(other.block_, nullptr)),
      ownership_(std::exchange(other.ownership_, SpanOwnership::kNotOwned)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

ArenaSpan& ArenaSpan::operator=(ArenaSpan&& other) noexcept {
  if (this != &other) {
    Release();
    buffer_ = std::exchange(other.buffer_, nullptr);
    block_ = std::exchange(other.block_, nullptr);
    ownership_ = std::exchange(other.ownership_, SpanOwnership::kNotOwned);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ArenaSpan ArenaSpan::NewHeap(uint64_t size) {
  ArenaSpan span;
  span.buffer_ = new uint8_t[size];
  span.ownership_ = SpanOwnership::kOwnedHeap;
  span.data_ = span.buffer_;
  span.size_ = size;
  return span;
}

ArenaSpan ArenaSpan::Borrow(uint8_t* data, uint64_t size) {
  ArenaSpan span;
  span.buffer_ = data;
  span.data_ = data;
  span.size_ = size;
  return span;
}

void ArenaSpan::Consume(uint64_t n) {
  FATAL_ASSERT(n <= size_);
  data_ += n;
  size_ -= n;
}

bool ArenaSpan::Unconsume(uint64_t n) {
  if (!buffer_ || static_cast<uint64_t>(data_ - buffer_) < n) return false;
  data_ -= n;
  size_ += n;
  return true;
}

void ArenaSpan::Release() {
  if (buffer_) {
    if (block_)
      block_->DropUse();
    else if (ownership_ != SpanOwnership::kNotOwned)
      delete[] buffer_;
  }
  buffer_ = nullptr;
  block_ = nullptr;
  ownership_ = SpanOwnership::kNotOwned;
  data_ = nullptr;
  size_ = 0;
}

ByteVector ArenaSpan::MoveToByteVector() {
  ByteVector bytes(data_, size_);
  Consume(size_);
  Release();
  return bytes;
}

void ArenaSpan::Truncate(uint64_t n) {
  FATAL_ASSERT(n <= size_);
  size_ = n;
}

}  // namespace zuza
