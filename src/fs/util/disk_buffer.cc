#include "fs/util/disk_buffer.h"

#include "util/log.h"
#include "util/posix/util_posix.h"

DiskBuffer::DiskBuffer(uint64_t size)
    : data_(static_cast<uint8_t*>(AlignedAlloc(RoundUpToPage(size), kPageSize))), size_(size), owned_(true) {}

DiskBuffer::DiskBuffer(uint8_t* data, uint64_t size) : data_(data), size_(size), owned_(false) {
  FATAL_ASSERT(reinterpret_cast<uintptr_t>(data) % kPageSize == 0);
}

DiskBuffer::~DiskBuffer() {
  if (owned_) AlignedFree(data_);
}
