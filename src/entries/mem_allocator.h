#pragma once
// MemAllocator: the pool behind an entry tree. A tree holds one node, one name
// and one entry for every item of a folder, many small objects created and
// destroyed in bursts, so the pool takes the heap in large blocks, cuts them
// into pieces of Step-byte multiples and keeps freed pieces on one stack per
// size up to MaxPiece. Memory goes back to the heap only when the pool dies.
//
// Every piece starts with an 8-byte header, the magic 0xEFBEADDE (bytes DE AD
// BE EF) and the piece size (header included), both little-endian 32-bit;
// callers get the address behind it. Pieces are carved at Step multiples from
// the start of a block, so that address lies 8 bytes past a Step boundary.
//
// Failures are fatal (FatalAssert): a request whose piece is larger than a
// block, a freed pointer without the magic, a heap that refuses a block.
// Only MemAllocator<512u, 32u> (entry trees) and MemAllocator<128u, 32u>
// (the archive folder's tree) exist.
//
// Threads: none inside; the owning tree's thread makes every call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "entries/base_allocator.h"

namespace zuza {

template <uint32_t MaxPiece, uint32_t Step>
class MemAllocator final : public BaseAllocator {
  static_assert(Step % kTreeObjectAlignment == 0 && Step > 8 && MaxPiece % Step == 0 && MaxPiece > 0);

 public:
  static constexpr uint64_t kDefaultBlockSize = 1048576;
  static constexpr uint32_t kHeaderSize = 8;
  static constexpr uint32_t kMagic = 0xEFBEADDE;

  MemAllocator() = default;
  ~MemAllocator() override;
  MemAllocator(const MemAllocator&) = delete;
  MemAllocator& operator=(const MemAllocator&) = delete;

  void* Alloc(uint64_t size) override;
  void* Realloc(void* p, uint64_t size) override;
  void Free(void* p) override;

  // Only before the first block is taken (fatal otherwise): pieces already
  // carved were measured against the old size.
  void SetBlockSize(uint64_t block_size);
  uint64_t GetBlockSize() const { return block_size_; }
  // While set, Free does nothing: the owner sets it before destroying all of
  // its objects at once, whose memory the pool's destruction returns anyway.
  void SetDisabled(bool disabled) { disabled_ = disabled; }
  size_t GetBlockCount() const { return blocks_.size(); }
  // Blocks times block size: what the pool holds from the heap.
  uint64_t GetAllocatedSize() const { return blocks_.size() * block_size_; }

 private:
  static constexpr uint32_t kClassCount = MaxPiece / Step;

  // The header in front of p, which must carry the magic (fatal otherwise).
  static std::byte* HeaderOf(void* p);
  std::byte* Carve(uint64_t piece);

  std::vector<std::unique_ptr<std::byte[]>> blocks_;  // the last is the current block
  // List k holds free pieces of Step * (k + 1) bytes; the last one freed is
  // handed out first.
  std::array<std::vector<std::byte*>, kClassCount> free_lists_;
  uint64_t offset_ = 0;  // bytes of the current block handed out
  bool disabled_ = false;
  uint64_t block_size_ = kDefaultBlockSize;
};

extern template class MemAllocator<512u, 32u>;
extern template class MemAllocator<128u, 32u>;

}  // namespace zuza
