#include "entries/mem_allocator.h"

#include <algorithm>
#include <cstring>

#include "base/log.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZUZA_POISON_POOL 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUZA_POISON_POOL 1
#endif
#endif
#ifdef ZUZA_POISON_POOL
#include <sanitizer/asan_interface.h>
#endif

namespace zuza {

namespace {

// The pool hides a use after free from AddressSanitizer: memory that no
// caller owns (free pieces, the uncarved rest of a block) is poisoned.
void Poison([[maybe_unused]] const void* memory, [[maybe_unused]] uint64_t size) {
#ifdef ZUZA_POISON_POOL
  ASAN_POISON_MEMORY_REGION(memory, size);
#endif
}

void Unpoison([[maybe_unused]] const void* memory, [[maybe_unused]] uint64_t size) {
#ifdef ZUZA_POISON_POOL
  ASAN_UNPOISON_MEMORY_REGION(memory, size);
#endif
}

void PutU32(std::byte* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = std::byte(value >> (8 * i));
}

uint32_t GetU32(const std::byte* at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t(at[i]) << (8 * i);
  return value;
}

}  // namespace

template <uint32_t MaxPiece, uint32_t Step>
MemAllocator<MaxPiece, Step>::~MemAllocator() {
  for (const auto& block : blocks_) Unpoison(block.get(), block_size_);
}

template <uint32_t MaxPiece, uint32_t Step>
void MemAllocator<MaxPiece, Step>::SetBlockSize(uint64_t block_size) {
  FATAL_ASSERT(blocks_.empty());
  block_size_ = block_size;
}

template <uint32_t MaxPiece, uint32_t Step>
std::byte* MemAllocator<MaxPiece, Step>::Carve(uint64_t piece) {
  if (!blocks_.empty() && offset_ + piece < block_size_) {
    std::byte* at = blocks_.back().get() + offset_;
    offset_ += piece;
    return at;
  }
  // The tail of the current block is abandoned, not put on a list.
  std::unique_ptr<std::byte[]> block(new (std::nothrow) std::byte[block_size_]);
  if (!block) FatalAssert(__FILE__, __LINE__);
  Poison(block.get(), block_size_);
  blocks_.push_back(std::move(block));
  offset_ = piece;
  return blocks_.back().get();
}

template <uint32_t MaxPiece, uint32_t Step>
std::byte* MemAllocator<MaxPiece, Step>::HeaderOf(void* p) {
  std::byte* at = static_cast<std::byte*>(p) - kHeaderSize;
  // Not from this pool, or overwritten in front of the object.
  if (GetU32(at) != kMagic) FatalAssert(__FILE__, __LINE__);
  return at;
}

template <uint32_t MaxPiece, uint32_t Step>
void* MemAllocator<MaxPiece, Step>::Alloc(uint64_t size) {
  // Compared before rounding too, so that no size can wrap around.
  if (size > block_size_) FatalAssert(__FILE__, __LINE__);
  const uint64_t piece = (size + kHeaderSize + Step - 1) / Step * Step;
  if (piece > block_size_ || piece > UINT32_MAX) FatalAssert(__FILE__, __LINE__);
  const uint64_t size_class = piece / Step - 1;
  std::byte* at;
  if (size_class < kClassCount && !free_lists_[size_class].empty()) {
    at = free_lists_[size_class].back();
    free_lists_[size_class].pop_back();
  } else {
    at = Carve(piece);
  }
  Unpoison(at, piece);
  PutU32(at, kMagic);
  PutU32(at + 4, uint32_t(piece));
  return at + kHeaderSize;
}

template <uint32_t MaxPiece, uint32_t Step>
void MemAllocator<MaxPiece, Step>::Free(void* p) {
  if (!p || disabled_) return;
  std::byte* at = HeaderOf(p);
  const uint32_t piece = GetU32(at + 4);
  Poison(at, piece);
  uint32_t cut = 0;
  // A large piece goes back as MaxPiece pieces, in address order, and its
  // remainder.
  for (; piece - cut >= MaxPiece; cut += MaxPiece) free_lists_[kClassCount - 1].push_back(at + cut);
  if (piece > cut) free_lists_[(piece - cut) / Step - 1].push_back(at + cut);
}

template <uint32_t MaxPiece, uint32_t Step>
void* MemAllocator<MaxPiece, Step>::Realloc(void* p, uint64_t size) {
  if (size == 0) {
    Free(p);
    return nullptr;
  }
  void* moved = Alloc(size);
  if (p) {
    memcpy(moved, p, std::min<uint64_t>(GetU32(HeaderOf(p) + 4) - kHeaderSize, size));
    Free(p);
  }
  return moved;
}

template class MemAllocator<512u, 32u>;
template class MemAllocator<128u, 32u>;

}  // namespace zuza
