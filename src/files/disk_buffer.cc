#include "files/disk_buffer.h"

#include <sys/mman.h>

#include <utility>

#include "base/log.h"
#include "base/no_destructor.h"
#include "platform/recycled_blocks.h"
#include "platform/util_posix.h"

namespace zuza {

namespace {

// A transfer makes and frees a read, block or piece buffer for every block it
// moves, so those are kept for the next buffer of their size instead. The C
// library maps the large ones by itself, and gives the pages of the others
// back whenever the freed memory at the top of its heap grows past its trim
// threshold, which a stream of block reads freed in another thread's order
// does all the time: either way each page of the next block is faulted in
// and zeroed again. A peer's block request is 16 or 32 KiB.
constexpr size_t kKeptBytes = size_t{32} << 20;
constexpr size_t kKeptFrom = size_t{16} << 10;

void FreeAligned(const RecycledBlocks::Block& block) {
  AlignedFree(block.address);
}

// Never destroyed: buffers may be freed during static destruction.
RecycledBlocks& KeptBlocks() {
  static NoDestructor<RecycledBlocks> kept(kKeptBytes, FreeAligned);
  return *kept;
}

// The list a buffer's large block comes from and goes back to.
RecycledBlocks& ListOf(const std::shared_ptr<RecycledBlocks>& free_list) {
  return free_list ? *free_list : KeptBlocks();
}

uint8_t* AllocateBlock(uint64_t capacity, RecycledBlocks& list) {
  if (capacity >= kKeptFrom) {
    if (void* kept = list.Take(capacity)) return static_cast<uint8_t*>(kept);
  }
  auto* block = static_cast<uint8_t*>(AlignedAlloc(capacity, DiskBuffer::kPageSize));
  // A new mapped block is filled whole (a piece, a read chunk): its pages are
  // made present in one call instead of one fault each. A kernel without
  // the request leaves them to fault in as before.
  if (block && capacity >= kHeapMappingThreshold) madvise(block, capacity, MADV_POPULATE_WRITE);
  return block;
}

void FreeBlock(uint8_t* block, uint64_t capacity, RecycledBlocks& list) {
  if (!block) return;
  if (capacity < kKeptFrom) {
    AlignedFree(block);
    return;
  }
  list.Keep(block, capacity);
}

}  // namespace

DiskBuffer::DiskBuffer(uint8_t* data, uint64_t size, bool owned, std::shared_ptr<RecycledBlocks> free_list)
    : data_(data), size_(size), owned_(owned), free_list_(std::move(free_list)) {}

std::shared_ptr<DiskBuffer> DiskBuffer::Allocate(uint64_t size) {
  return Allocate(size, nullptr);
}

std::shared_ptr<DiskBuffer> DiskBuffer::Allocate(uint64_t size, std::shared_ptr<RecycledBlocks> free_list) {
  // Past the last whole page the rounding wraps to 0, and an allocation of
  // 0 bytes may well succeed: such a size gets no block at all.
  uint8_t* block = nullptr;
  if (size <= kMaxSize) block = AllocateBlock(RoundUpToPage(size), ListOf(free_list));
  return std::shared_ptr<DiskBuffer>(new DiskBuffer(block, size, true, std::move(free_list)));
}

std::shared_ptr<RecycledBlocks> DiskBuffer::NewFreeList(size_t budget) {
  return std::make_shared<RecycledBlocks>(budget, FreeAligned);
}

std::shared_ptr<DiskBuffer> DiskBuffer::Wrap(uint8_t* data, uint64_t size) {
  FATAL_ASSERT(reinterpret_cast<uintptr_t>(data) % kPageSize == 0);
  return std::shared_ptr<DiskBuffer>(new DiskBuffer(data, size, false, nullptr));
}

DiskBuffer::~DiskBuffer() {
  if (owned_) FreeBlock(data_, Capacity(), ListOf(free_list_));
}

}  // namespace zuza
