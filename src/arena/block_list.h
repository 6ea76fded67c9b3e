#pragma once
// A named list of arena blocks, kept sorted by payload size (ascending) so
// that size lookups start with a binary search. The list and its blocks'
// headers belong to one thread at a time (the owner's); other threads only
// drop uses of blocks through the spans they hold.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zuza {

namespace Utp3 {

struct ArenaBlock;

// The payload size of the next new block of a writer.
using SizeFunction = std::function<uint64_t()>;
// The pause between two looks of WaitAllFree.
using Pause = std::function<void()>;

class BlockList {
 public:
  // WaitAllFree looks once and then at most this often after a pause.
  static constexpr int kWaitPauses = 300;
  static constexpr uint32_t kWaitPauseMs = 100;

  explicit BlockList(std::string name);
  // Frees every block: nothing may refer to them any more.
  ~BlockList();
  BlockList(BlockList&& other) noexcept;
  BlockList& operator=(BlockList&& other) noexcept;
  BlockList(const BlockList&) = delete;
  BlockList& operator=(const BlockList&) = delete;

  const std::string& name() const { return name_; }
  const std::vector<ArenaBlock*>& blocks() const { return blocks_; }
  bool empty() const { return blocks_.empty(); }
  void Reserve(size_t count) { blocks_.reserve(count); }

  // Takes the block into the list before the first block of equal or larger
  // size.
  void Insert(ArenaBlock* block);
  // The first idle block of at least size bytes, or null.
  ArenaBlock* FindFree(uint64_t size) const;
  // The smallest idle block of any size; when none is idle, a new block of
  // the size the function returns (an empty function throws
  // std::bad_function_call).
  ArenaBlock* GetFreeBlock(const SizeFunction& size_function);
  struct Allocation {
    ArenaBlock* block;
    bool is_new;
  };
  // An idle block of at least size bytes, else a new one of exactly size.
  Allocation AllocBySize(uint64_t size);
  // Frees the idle blocks; the others keep their order.
  void FreeUnused();
  // Frees every block, idle or not, and empties the list.
  void FreeAll();
  // Frees blocks as they fall idle, pausing kWaitPauseMs between looks. A
  // block still in use after the last look is not freed (a span points into
  // it): it leaves the list and stays allocated for the rest of the process.
  void WaitAllFree();
  void WaitAllFree(const Pause& pause);
  // Payload bytes of blocks in use over all payload bytes; 0 when empty.
  double UsedRatio() const;

 private:
  std::string name_;
  std::vector<ArenaBlock*> blocks_;
};

}  // namespace Utp3

}  // namespace zuza
