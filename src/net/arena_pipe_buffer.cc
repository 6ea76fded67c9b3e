#include "net/arena_pipe_buffer.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "arena/arena_block.h"
#include "base/log.h"
#include "utp3/in_mem_log.h"

namespace zuza {

ArenaPipeBuffer::ArenaPipeBuffer(std::string name, uint64_t block_count, uint64_t block_size)
    : ring_(kRingCapacity), arena_(std::move(name), block_count, block_size, {}, false) {
  current_ = arena_.TrimAndAlloc(block_size);
  if (current_) {
    current_->AddUses(1);
    current_size_ = current_->size;
    payload_ = current_->data;
  }
}

ArenaPipeBuffer::ArenaPipeBuffer(ArenaPipeBuffer&& other) noexcept
    : ring_(std::move(other.ring_)),
      overflow_(std::exchange(other.overflow_, {})),
      arena_(std::move(other.arena_)),
      pending_(std::move(other.pending_)),
      current_(std::exchange(other.current_, nullptr)),
      offset_(std::exchange(other.offset_, 0)),
      current_size_(std::exchange(other.current_size_, 0)),
      payload_(std::exchange(other.payload_, nullptr)) {
  other.last_ = nullptr;
  other.ring_ = boost::circular_buffer<ArenaSpan>(kRingCapacity);
}

ArenaPipeBuffer::~ArenaPipeBuffer() {
  ReleaseWriteBlock();
  Clear();
}

void ArenaPipeBuffer::Flush() {
  pending_.Flush();
  last_ = nullptr;
}

void ArenaPipeBuffer::Store(ArenaSpan&& span) {
  // Once spans wait in the overflow queue, later ones queue behind them even
  // when the ring has room again: spans leave in the order they came.
  if (overflow_.empty() && !ring_.full()) {
    ring_.push_back(std::move(span));
    last_ = &ring_.back();
  } else {
    overflow_.push_back(std::move(span));
    last_ = &overflow_.back();
    slow_path_count_.fetch_add(1, std::memory_order_relaxed);
  }
}

uint64_t ArenaPipeBuffer::TakeSlowPathCount() { return slow_path_count_.exchange(0, std::memory_order_relaxed); }

bool ArenaPipeBuffer::HasSlowPathCount() const { return slow_path_count_.load(std::memory_order_relaxed) != 0; }

uint8_t* ArenaPipeBuffer::Append(uint64_t n) {
  if (current_ && n > current_size_ - offset_) ReleaseWriteBlock();
  if (!current_) {
    current_ = arena_.TrimAndAlloc(n);
    if (current_) {
      current_->AddUses(1);
      offset_ = 0;
      current_size_ = current_->size;
      payload_ = current_->data;
    }
  }
  if (!current_) {
    // Only an arena without overflow refuses; the append is served from the
    // heap.
    Utp3::InMemLog& trace = Utp3::InMemLog::Global();
    if (trace.IsOn()) trace.Record("ArenaPipeBuf:Append:heap", "this;size", reinterpret_cast<uintptr_t>(this), n);
    ArenaSpan heap = ArenaSpan::NewHeap(n);
    uint8_t* region = heap.data();
    Store(std::move(heap));
    return region;
  }

  uint8_t* region = payload_ + offset_;
  offset_ += n;
  pending_.Add(current_);
  if (last_ && last_->data_ + last_->size_ == region && pending_.TakeBack(last_->block_)) {
    last_->size_ += n;
    return region;
  }
  Store(ArenaSpan(region, current_, n));
  return region;
}

bool ArenaPipeBuffer::IsEmpty() {
  Flush();
  return ring_.empty() && overflow_.empty();
}

void ArenaPipeBuffer::Trim() {
  Flush();
  arena_.Trim();
}

void ArenaPipeBuffer::Erase(uint64_t n) {
  Flush();
  FATAL_ASSERT(n <= SpanCount());
  uint64_t from_ring = std::min<uint64_t>(n, ring_.size());
  ring_.erase_begin(from_ring);
  overflow_.erase(overflow_.begin(), overflow_.begin() + static_cast<std::ptrdiff_t>(n - from_ring));
}

void ArenaPipeBuffer::Clear() {
  Erase(SpanCount());
}

void ArenaPipeBuffer::ReleaseWriteBlock() {
  Flush();
  if (current_) current_->DropUse();
  current_ = nullptr;
  offset_ = 0;
  current_size_ = 0;
  payload_ = nullptr;
}

ArenaPipeBuffer::SpanIterator ArenaPipeBuffer::begin() {
  Flush();
  return SpanIterator(this, 0);
}

std::function<void()> ArenaPipeBuffer::ToCleanup(Utp3::Pause pause) {
  std::shared_ptr<ArenaPipeBuffer> moved(new ArenaPipeBuffer(std::move(*this)));
  return [moved = std::move(moved), pause = std::move(pause)]() mutable {
    if (!moved) return;
    moved->ReleaseWriteBlock();
    moved->Clear();
    if (pause)
      moved->arena_.WaitAllFree(pause);
    else
      moved->arena_.WaitAllFree();
    moved.reset();
  };
}

}  // namespace zuza
