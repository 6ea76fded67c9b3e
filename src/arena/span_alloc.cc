#include "arena/span_alloc.h"

#include <algorithm>
#include <utility>

#include "arena/arena_block.h"

namespace zuza {

namespace Utp3 {

SpanAlloc::SpanAlloc(std::string name, uint64_t element_size, SizeFunction size_function)
    : blocks_(std::move(name)), element_size_(element_size), size_function_(std::move(size_function)) {}

SpanAlloc::~SpanAlloc() {
  Clear();
}

SpanAlloc SpanAlloc::InitFixed(std::string name, uint64_t block_size) {
  return SpanAlloc(std::move(name), 1, [block_size] { return block_size; });
}

SizeFunction SpanAlloc::ExpSizeFunc(uint64_t start, uint64_t max, uint64_t factor) {
  return [cur = start, max, factor]() mutable {
    if (cur != max) {
      // Saturates instead of wrapping: the cap is what counts.
      uint64_t grown = (factor != 0 && cur > max / factor) ? max : cur * factor;
      cur = std::min(grown, max);
    }
    return cur;
  };
}

SizeFunction SpanAlloc::Make1MBAllocFunc() {
  return [] { return uint64_t{1048576}; };
}

void SpanAlloc::DropCurrent() {
  if (current_) current_->DropUse();
  current_ = nullptr;
  offset_ = 0;
  capacity_ = 0;
  data_ = nullptr;
}

SpanAlloc::Span SpanAlloc::CutFromCurrent(uint64_t n) {
  uint8_t* span = data_ + offset_;
  offset_ += n;
  pending_.Add(current_);
  return {span, current_};
}

SpanAlloc::Span SpanAlloc::Alloc(uint64_t n) {
  if (current_ && n <= capacity_ - offset_) return CutFromCurrent(n);
  pending_.Flush();
  DropCurrent();

  ArenaBlock* block = blocks_.GetFreeBlock(size_function_);
  block->AddUses(1);
  current_ = block;
  data_ = block->data;
  capacity_ = block->size;
  offset_ = 0;
  last_size_ = n;
  if (n <= capacity_) return CutFromCurrent(n);

  DropCurrent();
  ArenaBlock* own = blocks_.AllocBySize(n).block;
  own->AddUses(1);
  return {own->data, own};
}

void SpanAlloc::SetSizeFunction(SizeFunction size_function) {
  pending_.Flush();
  size_function_ = std::move(size_function);
  blocks_.FreeUnused();
}

void SpanAlloc::Trim() {
  pending_.Flush();
  blocks_.FreeUnused();
}

void SpanAlloc::Clear() {
  pending_.Flush();
  DropCurrent();
  blocks_.FreeUnused();
  blocks_.FreeAll();
}

void SpanAlloc::Close() {
  pending_.Flush();
  DropCurrent();
  blocks_.WaitAllFree();
}

void SpanAlloc::Close(const Pause& pause) {
  pending_.Flush();
  DropCurrent();
  blocks_.WaitAllFree(pause);
}

}  // namespace Utp3

}  // namespace zuza
