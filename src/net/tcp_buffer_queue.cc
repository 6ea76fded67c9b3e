#include "net/tcp_buffer_queue.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <utility>

#include "base/log.h"
#include "base/no_destructor.h"

namespace zuza {

namespace {

// Where chunks come from: mappings of kSlabChunks chunks each, aligned to
// their own size so that a chunk finds its slab by masking its address. A
// chunk given back returns to its slab, not to the kernel: a busy connection
// that fills and drains hundreds of chunks a second reuses the same pages
// instead of mapping, faulting in and unmapping each one (every unmap costs
// TLB shootdowns on all the process's threads). Only ReleaseIdle, on the
// network loop's periodic pool release, returns memory.
class ChunkSlabs {
 public:
  static constexpr size_t kSlabChunks = 16;
  static constexpr size_t kSlabBytes = kSlabChunks * TcpBufferQueue::kChunkSize;

  // A free chunk whose pages were used before if there is one (no page
  // faults), else any free chunk, else one of a new slab.
  uint8_t* Take() {
    std::pair<const uintptr_t, Slab>* untouched = nullptr;
    for (auto& entry : slabs_) {
      Slab& slab = entry.second;
      if ((slab.free & slab.resident) != 0) return TakeFrom(entry, slab.free & slab.resident);
      if (slab.free != 0 && !untouched) untouched = &entry;
    }
    if (untouched) return TakeFrom(*untouched, untouched->second.free);
    const std::optional<uintptr_t> base = MapSlab();
    if (!base) return nullptr;
    auto& entry = *slabs_.emplace(*base, Slab{kAllChunks, 0}).first;
    return TakeFrom(entry, kAllChunks);
  }

  void Give(uint8_t* chunk) {
    const auto address = reinterpret_cast<uintptr_t>(chunk);
    const uintptr_t base = address & ~(kSlabBytes - 1);
    const auto found = slabs_.find(base);
    if (!LOG_ASSERT(found != slabs_.end())) return;
    found->second.free |= 1u << ((address - base) / TcpBufferQueue::kChunkSize);
  }

  // Unmaps the slabs with no chunk in use and lets the kernel take back the
  // pages of free chunks in the others.
  void ReleaseIdle() {
    for (auto it = slabs_.begin(); it != slabs_.end();) {
      Slab& slab = it->second;
      if (slab.free == kAllChunks) {
        munmap(reinterpret_cast<void*>(it->first), kSlabBytes);
        it = slabs_.erase(it);
        continue;
      }
      for (uint32_t idle = slab.free & slab.resident; idle != 0; idle &= idle - 1) {
        const auto index = static_cast<size_t>(__builtin_ctz(idle));
        madvise(reinterpret_cast<void*>(it->first + index * TcpBufferQueue::kChunkSize), TcpBufferQueue::kChunkSize,
                MADV_DONTNEED);
      }
      slab.resident &= ~slab.free;
      ++it;
    }
  }

 private:
  static constexpr uint32_t kAllChunks = (1u << kSlabChunks) - 1;
  static_assert(kSlabChunks <= 32, "a slab's chunks are bits of one word");

  struct Slab {
    uint32_t free = 0;      // chunks not handed out
    uint32_t resident = 0;  // chunks whose pages may be in memory
  };

  // Hands out the lowest chunk of `among`, free chunks of the slab.
  static uint8_t* TakeFrom(std::pair<const uintptr_t, Slab>& entry, uint32_t among) {
    const int index = __builtin_ctz(among);
    entry.second.free &= ~(1u << index);
    entry.second.resident |= 1u << index;
    return reinterpret_cast<uint8_t*>(entry.first) + static_cast<size_t>(index) * TcpBufferQueue::kChunkSize;
  }

  // Maps twice the size and trims it to an aligned slab.
  static std::optional<uintptr_t> MapSlab() {
    void* mapped = mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return std::nullopt;
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t base = (start + kSlabBytes - 1) & ~(kSlabBytes - 1);
    if (base > start) munmap(mapped, base - start);
    const uintptr_t end = start + 2 * kSlabBytes;
    if (end > base + kSlabBytes) munmap(reinterpret_cast<void*>(base + kSlabBytes), end - (base + kSlabBytes));
    return base;
  }

  std::map<uintptr_t, Slab> slabs_;
};

// The shared pool: released chunks kept for reuse, the slabs behind them and
// the count of chunks in existence. Guarded by the network lock.
struct ChunkPool {
  std::vector<uint8_t*> free_list;
  ChunkSlabs slabs;
  size_t in_existence = 0;
};

ChunkPool& Pool() {
  static NoDestructor<ChunkPool> pool;  // never destroyed: sockets may outlive statics
  return *pool;
}

}  // namespace

void TcpBufferQueue::ChunkRelease::operator()(uint8_t* chunk) const {
  Pool().slabs.Give(chunk);
  --Pool().in_existence;
}

TcpBufferQueue::~TcpBufferQueue() { Clear(); }

TcpBufferQueue::Node TcpBufferQueue::MakeChunkNode() {
  ChunkPool& pool = Pool();
  Node node;
  if (!pool.free_list.empty()) {
    node.chunk.reset(pool.free_list.back());
    pool.free_list.pop_back();
  } else {
    uint8_t* chunk = pool.slabs.Take();
    if (!chunk) throw std::bad_alloc();
    node.chunk.reset(chunk);
    ++pool.in_existence;
  }
  node.data = node.chunk.get();
  node.capacity = kChunkSize;
  return node;
}

void TcpBufferQueue::ReleaseNode(Node& node) {
  if (!node.chunk) return;
  ChunkPool& pool = Pool();
  if (pool.free_list.size() < kPoolKeep) {
    pool.free_list.push_back(node.chunk.release());
  } else {
    node.chunk.reset();
  }
}

void TcpBufferQueue::Append(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    std::span<uint8_t> space = TailSpace();
    // Always chunks, however much is appended: a heap buffer of a few
    // hundred KiB is mapped for each use and unmapped when sent, at a page
    // fault per page and a TLB shootdown per unmap, while chunks come back
    // to their slabs with their pages.
    if (space.empty()) space = AppendChunk();
    const size_t count = std::min(space.size(), bytes.size());
    memcpy(space.data(), bytes.data(), count);
    CommitTail(count);
    bytes = bytes.subspan(count);
  }
}

void TcpBufferQueue::AppendOwned(std::vector<uint8_t> buffer) {
  if (buffer.empty()) return;
  ReleaseEmptyTail();
  Node node;
  node.owned = std::move(buffer);
  node.data = node.owned.data();
  node.end = node.capacity = node.owned.size();
  size_ += node.end;
  nodes_.push_back(std::move(node));
}

std::span<uint8_t> TcpBufferQueue::AppendChunk() {
  ReleaseEmptyTail();
  nodes_.push_back(MakeChunkNode());
  return {nodes_.back().data, kChunkSize};
}

std::span<uint8_t> TcpBufferQueue::TailSpace() {
  if (nodes_.empty()) return {};
  Node& last = nodes_.back();
  if (!last.chunk) return {};
  return {last.data + last.end, last.capacity - last.end};
}

void TcpBufferQueue::CommitTail(size_t count) {
  Node& last = nodes_.back();
  last.end += count;
  size_ += count;
}

void TcpBufferQueue::ReleaseEmptyTail() {
  if (nodes_.empty() || nodes_.back().start != nodes_.back().end) return;
  ReleaseNode(nodes_.back());
  nodes_.pop_back();
}

size_t TcpBufferQueue::Copy(std::span<uint8_t> out, size_t offset) const {
  size_t copied = 0;
  for (const Node& node : nodes_) {
    if (copied == out.size()) break;
    size_t available = node.end - node.start;
    if (offset >= available) {
      offset -= available;
      continue;
    }
    const size_t count = std::min(available - offset, out.size() - copied);
    memcpy(out.data() + copied, node.data + node.start + offset, count);
    copied += count;
    offset = 0;
  }
  return copied;
}

std::span<const uint8_t> TcpBufferQueue::Front() const {
  if (nodes_.empty()) return {};
  const Node& first = nodes_.front();
  return {first.data + first.start, first.end - first.start};
}

std::optional<size_t> TcpBufferQueue::Find(uint8_t byte, size_t from) const {
  size_t base = 0;
  for (const Node& node : nodes_) {
    const size_t available = node.end - node.start;
    if (from < base + available) {
      const size_t skip = from > base ? from - base : 0;
      const uint8_t* begin = node.data + node.start + skip;
      if (const void* hit = memchr(begin, byte, available - skip)) {
        return base + skip + static_cast<size_t>(static_cast<const uint8_t*>(hit) - begin);
      }
    }
    base += available;
  }
  return std::nullopt;
}

void TcpBufferQueue::Consume(size_t count) {
  count = std::min(count, size_);
  size_ -= count;
  while (count > 0 && !nodes_.empty()) {
    Node& first = nodes_.front();
    const size_t take = std::min(count, first.end - first.start);
    first.start += take;
    count -= take;
    if (first.start == first.end) {
      if (nodes_.size() == 1) {
        if (first.chunk) first.start = first.end = 0;
        break;
      }
      ReleaseNode(first);
      nodes_.pop_front();
    }
  }
}

const uint8_t* TcpBufferQueue::ConsumeContiguous(size_t count) {
  if (nodes_.empty()) return nullptr;
  const Node& first = nodes_.front();
  const size_t available = first.end - first.start;
  if (available < count || (available == count && nodes_.size() > 1)) return nullptr;
  const uint8_t* bytes = first.data + first.start;
  if (available == count) {
    // The sole node keeps its storage; only its offsets restart.
    nodes_.front().start = nodes_.front().end;
    size_ -= count;
    return bytes;
  }
  Consume(count);
  return bytes;
}

void TcpBufferQueue::Clear() {
  for (Node& node : nodes_) ReleaseNode(node);
  nodes_.clear();
  size_ = 0;
}

int TcpBufferQueue::FillIoVectors(iovec* vectors, int max_count, size_t limit) const {
  int count = 0;
  for (const Node& node : nodes_) {
    if (count == max_count || limit == 0) break;
    const size_t available = node.end - node.start;
    if (available == 0) continue;
    const size_t take = std::min(available, limit);
    vectors[count].iov_base = node.data + node.start;
    vectors[count].iov_len = take;
    ++count;
    limit -= take;
  }
  return count;
}

bool TcpBufferQueue::IsConsistent() const {
  size_t total = 0;
  for (const Node& node : nodes_) {
    if (node.start > node.end || node.end > node.capacity || !node.data) return false;
    total += node.end - node.start;
  }
  return total == size_;
}

void TcpBufferQueue::Swap(TcpBufferQueue& other) {
  nodes_.swap(other.nodes_);
  std::swap(size_, other.size_);
}

size_t TcpBufferQueue::ChunksInExistence() { return Pool().in_existence; }

size_t TcpBufferQueue::ChunksPooled() { return Pool().free_list.size(); }

void TcpBufferQueue::ReleasePool() {
  ChunkPool& pool = Pool();
  for (uint8_t* chunk : pool.free_list) ChunkRelease()(chunk);
  pool.free_list.clear();
  pool.slabs.ReleaseIdle();
}

}  // namespace zuza
