#pragma once
// DiskBuffer: the memory in which file data travels between the disk and the
// hashing and piece code: whole 4096-byte pages starting on a page boundary,
// so reads (O_DIRECT ones too) fill complete pages into it. size is the
// payload the user asked for; Capacity is what may be read into the block.
//
// A buffer either owns its block (allocated here, freed with the buffer) or
// borrows one that starts on a page boundary. Freed blocks of 16 KiB and
// more are kept for the next buffer of their size: in a list shared by every
// buffer, or in a free list of the buffer's owner (the piece cache keeps its
// pieces' memory in one of its own, counted against its limit).
//
// A buffer has no lock: it is handed from the thread that fills it to the
// one that consumes it through the job and completion hand-overs, one thread
// at a time, and shared by std::shared_ptr along the way. The free lists lock
// themselves, so the last holder may let go on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace zuza {

class RecycledBlocks;

// The length rounded up to whole pages, with wrap-around: 0 gives 0, 1 to
// 4096 give 4096, 4097 gives 8192.
constexpr uint64_t RoundUpToPage(uint64_t length) {
  return ((length - 1) & ~uint64_t{4095}) + 4096;
}

class DiskBuffer {
 public:
  static constexpr uint64_t kPageSize = 4096;
  // The largest size whose whole pages fit in 64 bits.
  static constexpr uint64_t kMaxSize = ~(kPageSize - 1);

  // Allocates RoundUpToPage(size) bytes on a page boundary. When memory runs
  // out, or size is past kMaxSize, data() is null, which readers and writers
  // must treat as a failed allocation.
  static std::shared_ptr<DiskBuffer> Allocate(uint64_t size);
  // The same, taking a large block from `free_list` when it holds one of
  // that many whole pages and giving it back there when the buffer goes.
  // The buffer shares the list, so the list outlives it.
  static std::shared_ptr<DiskBuffer> Allocate(uint64_t size, std::shared_ptr<RecycledBlocks> free_list);
  // An empty free list for the buffers above, keeping up to `budget` bytes;
  // what it lets go is freed as this class frees its blocks.
  static std::shared_ptr<RecycledBlocks> NewFreeList(size_t budget);
  // Borrows memory that starts on a page boundary; any other address is a
  // programming error that stops the process.
  static std::shared_ptr<DiskBuffer> Wrap(uint8_t* data, uint64_t size);
  ~DiskBuffer();
  DiskBuffer(const DiskBuffer&) = delete;
  DiskBuffer& operator=(const DiskBuffer&) = delete;

  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  bool owned() const { return owned_; }
  uint64_t Capacity() const { return RoundUpToPage(size_); }
  // The payload: size bytes (none when the allocation failed).
  std::span<uint8_t> Payload() const { return {data_, data_ ? size_ : 0}; }

 private:
  DiskBuffer(uint8_t* data, uint64_t size, bool owned, std::shared_ptr<RecycledBlocks> free_list);

  uint8_t* data_;
  uint64_t size_;
  bool owned_;
  std::shared_ptr<RecycledBlocks> free_list_;  // null: the shared list
};

}  // namespace zuza
