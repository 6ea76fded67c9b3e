#include "net/tcp_buffer_queue.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zuza {

namespace {

// The shared pool: released chunks kept for reuse and the count of chunks in
// existence. Guarded by the network lock.
struct ChunkPool {
  std::vector<std::unique_ptr<uint8_t[]>> free_list;
  size_t in_existence = 0;
};

ChunkPool& Pool() {
  static auto* pool = new ChunkPool();  // never destroyed: sockets may outlive statics
  return *pool;
}

}  // namespace

TcpBufferQueue::~TcpBufferQueue() { Clear(); }

TcpBufferQueue::Node TcpBufferQueue::MakeChunkNode() {
  ChunkPool& pool = Pool();
  Node node;
  if (!pool.free_list.empty()) {
    node.chunk = std::move(pool.free_list.back());
    pool.free_list.pop_back();
  } else {
    node.chunk.reset(new uint8_t[kChunkSize]);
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
    pool.free_list.push_back(std::move(node.chunk));
  } else {
    node.chunk.reset();
    --pool.in_existence;
  }
}

void TcpBufferQueue::Append(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    std::span<uint8_t> space = TailSpace();
    if (space.empty()) {
      if (bytes.size() > kChunkSize && Pool().free_list.empty()) {
        AppendOwned(std::vector<uint8_t>(bytes.begin(), bytes.end()));
        return;
      }
      space = AppendChunk();
    }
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
  pool.in_existence -= pool.free_list.size();
  pool.free_list.clear();
}

}  // namespace zuza
