#include "files/disk_buffer.h"

#include "base/log.h"
#include "platform/util_posix.h"

namespace zuza {

DiskBuffer::DiskBuffer(uint8_t* data, uint64_t size, bool owned) : data_(data), size_(size), owned_(owned) {}

std::shared_ptr<DiskBuffer> DiskBuffer::Allocate(uint64_t size) {
  // Past the last whole page the rounding wraps to 0, and an allocation of
  // 0 bytes may well succeed: such a size gets no block at all.
  uint8_t* block = nullptr;
  if (size <= kMaxSize) block = static_cast<uint8_t*>(AlignedAlloc(RoundUpToPage(size), kPageSize));
  return std::shared_ptr<DiskBuffer>(new DiskBuffer(block, size, true));
}

std::shared_ptr<DiskBuffer> DiskBuffer::Wrap(uint8_t* data, uint64_t size) {
  FATAL_ASSERT(reinterpret_cast<uintptr_t>(data) % kPageSize == 0);
  return std::shared_ptr<DiskBuffer>(new DiskBuffer(data, size, false));
}

DiskBuffer::~DiskBuffer() {
  if (owned_) AlignedFree(data_);
}

}  // namespace zuza
