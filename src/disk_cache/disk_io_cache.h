#pragma once
// DiskIOCache: whole file pieces kept in page-aligned memory, keyed by the
// torrent object that owns the file and the piece index. The piece-transfer
// engine assembles received blocks in it before a piece (or a range of pieces)
// goes to disk, serves peers' requests from it and asks it whether a piece is
// complete. When its byte count passes the limit, the least recently used
// pieces that are not pinned go until it is back at 90 % of the limit.
//
// Memory: a piece lives in a DiskBuffer (files/disk_buffer.h), page-aligned
// whole pages that direct I/O can write; the pieces of one range share one.
// The memory of a piece that was dropped (written and evicted or removed)
// goes, once its last holder lets go, to the cache's free list, and the next
// piece or range of that many pages takes it instead of faulting in fresh
// pages. The free list keeps at most what the limit leaves beside the
// indexed pieces (limit - GetCachedBytes()), so the cache's memory stays
// within its limit as before; what stays unused for a period of the network
// loop's buffer release is freed (RecycledBlocks::ReleaseIdle). A piece made
// in reused memory starts with no block written, whatever the memory holds.
//
// Threads: none of these classes locks. Only the engine's thread calls the
// cache and the pieces' block operations, one call at a time, and only it
// reads or changes whether a buffer is pinned. Disk jobs on other threads hold
// a shared reference to a piece (or its buffer) and a pointer into its
// memory; the reference keeps the memory alive after the cache has dropped
// the piece. The free list locks itself: a disk job that lets go of a
// dropped piece last gives its memory back on its own thread.
//
// Failures: a broken precondition marked "fatal" below is a programming error
// and stops the process (FatalAssert). A buffer that cannot be allocated makes
// the creating call fail visibly: GetOrCreate answers null and InsertRange
// false, and then nothing is indexed and the byte count is unchanged.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace zuza {

class DiskBuffer;
class RecycledBlocks;

// One piece: its place in a buffer (several pieces of a range share one) and
// which of its blocks have been written. Made only by DiskIOCache.
class CachePiece {
 public:
  static constexpr uint64_t kMaxBlockSize = 32768;

  // Marks the blocks that [offset, offset + length) touches as written and
  // answers where the caller writes them. Fatal unless length >= 1, offset +
  // length <= GetSize() and offset is a multiple of GetBlockSize().
  uint8_t* GetWritePtr(uint64_t offset, uint64_t length);
  // The same, copying the bytes in.
  void Write(uint64_t offset, std::span<const uint8_t> bytes);
  // The bytes' address when every block that the range touches has been
  // written; null otherwise, and for an empty range or one past the end.
  const uint8_t* GetReadPtr(uint64_t offset, uint64_t length) const;
  bool IsComplete() const;

  const void* GetOwner() const { return owner_; }
  uint64_t GetPieceIndex() const { return piece_index_; }
  uint64_t GetSize() const { return size_; }
  // min(size, 32768). A block counts as written once any write touched it,
  // so writers cover whole blocks, save the piece's last.
  uint64_t GetBlockSize() const { return block_size_; }
  uint64_t GetBaseOffset() const { return base_offset_; }
  // The buffer the piece lies in, GetBaseOffset() bytes into it.
  const std::shared_ptr<DiskBuffer>& GetBuffer() const { return block_->buffer; }
  // Pinned while its buffer holds a range being assembled for one write; the
  // pieces of a pinned buffer are never evicted.
  bool IsPinned() const { return block_->pinned; }

 private:
  friend class DiskIOCache;
  // A buffer and its pin, shared by the pieces that lie in it: unpinning one
  // piece of a range unpins them all.
  struct Block {
    std::shared_ptr<DiskBuffer> buffer;
    bool pinned;
  };

  CachePiece(const void* owner, uint64_t piece_index, uint64_t size, std::shared_ptr<Block> block,
             uint64_t base_offset);

  uint8_t* Data() const;
  void MarkPresent(uint64_t offset, uint64_t length);

  std::shared_ptr<Block> block_;
  uint64_t base_offset_;
  const void* owner_;  // opaque: only compared, never followed
  uint64_t piece_index_;
  uint64_t size_;
  uint64_t block_size_;
  std::vector<uint8_t> block_present_;  // one flag a block, 0 -> 1 only
};

inline constexpr int64_t kDefaultDiskIOCacheLimit = int64_t{500} << 20;

// The limit the core manager gives the cache: the setting (MiB) capped at the
// larger of 50 MiB and a fifth of physical memory.
int64_t DiskIOCacheLimit(int64_t setting_mib, uint64_t physical_memory);

// One cache serves the whole system; made by the core manager. Dropping it
// drops the cache's references only: pieces held elsewhere live on.
class DiskIOCache {
 public:
  explicit DiskIOCache(int64_t limit_bytes = kDefaultDiskIOCacheLimit);
  // Frees the free list; memory of pieces still held elsewhere is freed when
  // they let go.
  ~DiskIOCache();
  DiskIOCache(const DiskIOCache&) = delete;
  DiskIOCache& operator=(const DiskIOCache&) = delete;

  // The piece, now the most recently used, or null when absent.
  std::shared_ptr<CachePiece> Find(const void* owner, uint64_t piece_index);
  // Find, or a new unpinned piece of size bytes (fatal when 0) with a buffer
  // of its own; then TrimIfOver. A present piece is returned whatever its
  // size. The reference stays usable even when the trim dropped the piece
  // (as it does a piece larger than the limit). Null when the buffer cannot
  // be allocated.
  std::shared_ptr<CachePiece> GetOrCreate(const void* owner, uint64_t piece_index, uint64_t size);
  // Pieces first..end-1 of piece_size bytes each in one pinned buffer, in
  // order, for one contiguous write; then TrimIfOver. Fatal when the range is
  // empty, piece_size is 0 or a piece of it is already indexed. False when
  // the buffer cannot be allocated.
  bool InsertRange(const void* owner, uint64_t first, uint64_t end, uint64_t piece_size);
  // Makes the piece the most recently used and unpins its buffer, and so
  // every piece that shares it. Absent keys are ignored.
  void Unpin(const void* owner, uint64_t piece_index);
  void Remove(const void* owner, uint64_t piece_index);
  void RemoveAll(const void* owner);
  void TrimIfOver();
  // Drops unpinned pieces, least recently used first, until the byte count
  // is at most 90 % of the limit or only pinned pieces are left.
  void Trim();

  // The sum of the indexed pieces' sizes.
  int64_t GetCachedBytes() const { return cached_bytes_; }
  // The engine reads it to decide whether to use the cache at all.
  int64_t GetLimitBytes() const { return limit_bytes_; }
  // Bytes of dropped pieces' memory kept for the next pieces; at most
  // GetLimitBytes() - GetCachedBytes() (0 while that is negative).
  int64_t GetFreeBytes() const;

 private:
  struct Key {
    const void* owner;
    uint64_t piece_index;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const noexcept;
  };
  // An indexed piece and its place in the recency list. Map nodes do not
  // move, so the links stay valid while the table grows.
  struct Entry {
    std::shared_ptr<CachePiece> piece;
    Entry* newer = nullptr;
    Entry* older = nullptr;
  };

  // A buffer of size bytes, pinned or not, from the free list when it holds
  // one of that many pages; null when the memory cannot be had.
  std::shared_ptr<CachePiece::Block> NewBlock(uint64_t size, bool pinned);
  // Gives the free list what the limit leaves beside the indexed pieces;
  // called whenever the byte count changes.
  void UpdateFreeBudget();
  Entry* Lookup(const void* owner, uint64_t piece_index);
  void Add(std::shared_ptr<CachePiece> piece);
  void Erase(Entry& entry);
  void LinkAtHead(Entry& entry);
  void Unlink(Entry& entry);
  void MoveToHead(Entry& entry);

  int64_t cached_bytes_ = 0;
  int64_t limit_bytes_;
  Entry* head_ = nullptr;  // most recently used
  Entry* tail_ = nullptr;
  // Shared with every buffer made from it, which gives its memory back
  // there, so it outlives the cache while pieces are held elsewhere.
  std::shared_ptr<RecycledBlocks> free_list_;
  std::unordered_map<Key, Entry, KeyHash> index_;
};

}  // namespace zuza
