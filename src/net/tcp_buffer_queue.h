#pragma once
// TcpBufferQueue: one chain of buffers (a TCP socket's read or send queue),
// consumed from the front. Its nodes are 128 KiB chunks of the shared chunk
// pool or buffers handed over by the caller.
//
// The chunk pool keeps up to kPoolKeep released chunks for reuse (more are
// freed at once) and counts the chunks in existence; the network loop empties
// it periodically. Chunks are carved from larger mappings that keep a freed
// chunk's pages for the next one; emptying the pool is what returns memory to
// the system. Queues and pool are guarded by the network lock (or used
// on the network thread only).

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zuza {

class TcpBufferQueue {
 public:
  static constexpr size_t kChunkSize = 128 * 1024;
  static constexpr size_t kPoolKeep = 16;

  TcpBufferQueue() = default;
  ~TcpBufferQueue();
  TcpBufferQueue(const TcpBufferQueue&) = delete;
  TcpBufferQueue& operator=(const TcpBufferQueue&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Nodes held, whether they hold bytes or not.
  size_t node_count() const { return nodes_.size(); }

  // Fills the free space of the last node first, then pool chunks.
  void Append(std::span<const uint8_t> bytes);
  // A node that owns the buffer; an empty buffer adds nothing.
  void AppendOwned(std::vector<uint8_t> buffer);
  // Appends an empty pool chunk and returns its space (for a receive);
  // CommitTail counts what arrived, ReleaseEmptyTail drops it otherwise.
  std::span<uint8_t> AppendChunk();
  // Free space after the last node's bytes; empty when there is no node or
  // the last node is a caller's buffer.
  std::span<uint8_t> TailSpace();
  void CommitTail(size_t count);
  // Releases the last node when it holds no bytes.
  void ReleaseEmptyTail();

  // Copies up to out.size() bytes starting `offset` bytes from the front;
  // the count copied.
  size_t Copy(std::span<uint8_t> out, size_t offset = 0) const;
  // The first node's bytes (empty when there is no node).
  std::span<const uint8_t> Front() const;
  // Index of the first `byte` at or after `from`; nothing when absent.
  std::optional<size_t> Find(uint8_t byte, size_t from = 0) const;
  // Drops up to count bytes from the front, releasing emptied nodes; an
  // emptied last node stays for reuse until ReleaseEmptyTail or an append.
  void Consume(size_t count);
  // Consumes count bytes and points at them when they lie in the first node
  // and that node stays held (valid until the queue is next filled or
  // cleared); else null and nothing consumed.
  const uint8_t* ConsumeContiguous(size_t count);
  void Clear();

  // Up to max_count vectors over at most `limit` bytes from the front: whole
  // nodes while they fit, the last one cut. The count filled.
  int FillIoVectors(iovec* vectors, int max_count, size_t limit) const;

  // Whether the byte count matches the nodes (a moved-from queue must be).
  bool IsConsistent() const;
  void Swap(TcpBufferQueue& other);

  // The shared pool.
  static size_t ChunksInExistence();
  static size_t ChunksPooled();
  // Frees the pool's free list and returns the memory of every chunk not in
  // use to the system.
  static void ReleasePool();

 private:
  // Gives a chunk back to the mapping it was carved from.
  struct ChunkRelease {
    void operator()(uint8_t* chunk) const;
  };
  struct Node {
    std::unique_ptr<uint8_t, ChunkRelease> chunk;  // a pool chunk, or
    std::vector<uint8_t> owned;        // a caller's buffer
    uint8_t* data = nullptr;
    size_t start = 0;
    size_t end = 0;
    size_t capacity = 0;
  };
  static Node MakeChunkNode();
  static void ReleaseNode(Node& node);

  std::deque<Node> nodes_;
  size_t size_ = 0;
};

}  // namespace zuza
