#include "files/disk_buffer.h"

#include "base/log.h"
#include "platform/recycled_blocks.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

// A transfer makes and frees a read, block or piece buffer that the C library
// maps by itself for every block it moves, so those are kept for the next
// buffer of their size instead.
constexpr size_t kKeptBytes = size_t{32} << 20;

// Never destroyed: buffers may be freed during static destruction.
RecycledBlocks& KeptBlocks() {
  static auto* kept =
      new RecycledBlocks(kKeptBytes, [](const RecycledBlocks::Block& block) { AlignedFree(block.address); });
  return *kept;
}

uint8_t* AllocateBlock(uint64_t capacity) {
  if (capacity >= kHeapMappingThreshold) {
    if (void* kept = KeptBlocks().Take(capacity)) return static_cast<uint8_t*>(kept);
  }
  return static_cast<uint8_t*>(AlignedAlloc(capacity, DiskBuffer::kPageSize));
}

void FreeBlock(uint8_t* block, uint64_t capacity) {
  if (!block) return;
  if (capacity < kHeapMappingThreshold) {
    AlignedFree(block);
    return;
  }
  KeptBlocks().Keep(block, capacity);
}

}  // namespace

DiskBuffer::DiskBuffer(uint8_t* data, uint64_t size, bool owned) : data_(data), size_(size), owned_(owned) {}

std::shared_ptr<DiskBuffer> DiskBuffer::Allocate(uint64_t size) {
  // Past the last whole page the rounding wraps to 0, and an allocation of
  // 0 bytes may well succeed: such a size gets no block at all.
  uint8_t* block = nullptr;
  if (size <= kMaxSize) block = AllocateBlock(RoundUpToPage(size));
  return std::shared_ptr<DiskBuffer>(new DiskBuffer(block, size, true));
}

std::shared_ptr<DiskBuffer> DiskBuffer::Wrap(uint8_t* data, uint64_t size) {
  FATAL_ASSERT(reinterpret_cast<uintptr_t>(data) % kPageSize == 0);
  return std::shared_ptr<DiskBuffer>(new DiskBuffer(data, size, false));
}

DiskBuffer::~DiskBuffer() {
  if (owned_) FreeBlock(data_, Capacity());
}

}  // namespace zuza
