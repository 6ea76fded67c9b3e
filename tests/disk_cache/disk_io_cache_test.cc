#include "disk_cache/disk_io_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "crypto/hash.h"
#include "files/disk_buffer.h"
#include "platform/recycled_blocks.h"
#include "support/byte_sizes.h"

// The allocation-failure tests ask for more memory than exists; the
// sanitizers' allocators must answer that with null, as the C library does,
// rather than stop the process.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options() {
  return "allocator_may_return_null=1";
}

namespace zuza {

namespace {

constexpr uint64_t kHugeSize = uint64_t{1} << 62;

// Owners are only compared. These two differ in the lowest bit, so that
// (a, i) and (b, i ^ 1) share a hash code.
alignas(2) const char kOwners[2] = {};
const void* const a = &kOwners[0];
const void* const b = &kOwners[1];

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// Which of the keys the cache holds. Each is looked up in turn, so afterwards
// the pieces are most recently used in index order, the last one most.
std::vector<uint64_t> Present(DiskIOCache& cache, const void* owner, uint64_t first, uint64_t end) {
  std::vector<uint64_t> present;
  for (uint64_t i = first; i < end; ++i)
    if (cache.Find(owner, i)) present.push_back(i);
  return present;
}

std::vector<uint64_t> Range(uint64_t first, uint64_t end) {
  std::vector<uint64_t> indexes;
  for (uint64_t i = first; i < end; ++i) indexes.push_back(i);
  return indexes;
}

TEST(CachePieceTest, PiecesLieInWholeAlignedPages) {
  const struct {
    uint64_t size;
    uint64_t capacity;
  } cases[] = {{1, 4096}, {4096, 4096}, {4097, 8192}, {16384, 16384}, {kMiB + 1, kMiB + 4096}};
  DiskIOCache cache;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto piece = cache.GetOrCreate(a, c.size, c.size);
    ASSERT_NE(piece, nullptr);
    const DiskBuffer& buffer = *piece->GetBuffer();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 4096, 0u);
    EXPECT_EQ(buffer.size(), c.size);
    EXPECT_EQ(buffer.Capacity(), c.capacity);
    EXPECT_FALSE(piece->IsPinned());
    // The whole capacity is the buffer's own (the address sanitizer checks),
    // so direct I/O may write it.
    memset(buffer.data(), 0xA5, buffer.Capacity());
  }

  // A range is one buffer of all its pieces, rounded up once.
  ASSERT_TRUE(cache.InsertRange(b, 0, 3, 5000));
  const std::shared_ptr<DiskBuffer>& range = cache.Find(b, 0)->GetBuffer();
  EXPECT_EQ(range->size(), 15000u);
  EXPECT_EQ(range->Capacity(), 16384u);
  EXPECT_TRUE(cache.Find(b, 2)->IsPinned());
  memset(range->data(), 0x5A, range->Capacity());
}

TEST(CachePieceTest, BlocksAreThePieceOrPiecesOf32KiB) {
  const struct {
    uint64_t size;
    uint64_t block_size;
    uint64_t blocks;
  } cases[] = {
      {4096, 4096, 1},
      {16384, 16384, 1},
      {32768, 32768, 1},
      {kMiB, 32768, 32},
      {4 * kMiB, 32768, 128},
      // No power of two: the short last block has a flag of its own.
      {40000, 32768, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    DiskIOCache cache;
    auto piece = cache.GetOrCreate(a, 0, c.size);
    ASSERT_NE(piece, nullptr);
    EXPECT_EQ(piece->GetBlockSize(), c.block_size);
    EXPECT_FALSE(piece->IsComplete());
    for (uint64_t block = 0; block + 1 < c.blocks; ++block) {
      piece->GetWritePtr(block * c.block_size, c.block_size);
      EXPECT_FALSE(piece->IsComplete());
    }
    const uint64_t last = (c.blocks - 1) * c.block_size;
    piece->GetWritePtr(last, c.size - last);
    EXPECT_TRUE(piece->IsComplete());
  }
}

TEST(CachePieceTest, ReadsOnlyWhatHasBeenWritten) {
  DiskIOCache cache;
  auto piece = cache.GetOrCreate(a, 7, kMiB);
  ASSERT_NE(piece, nullptr);
  const uint64_t block = piece->GetBlockSize();
  const std::vector<uint8_t> bytes = Pattern(kMiB, 3);
  for (uint64_t offset = 0; offset < kMiB; offset += block)
    if (offset != 5 * block) piece->Write(offset, std::span(bytes).subspan(offset, block));
  const uint8_t* data = piece->GetBuffer()->data();

  // Ranges over block 5, partly or whole, wait for it; the others are there.
  EXPECT_EQ(piece->GetReadPtr(0, kMiB), nullptr);
  EXPECT_EQ(piece->GetReadPtr(5 * block + 100, 1), nullptr);
  EXPECT_EQ(piece->GetReadPtr(4 * block + 1, block), nullptr);
  EXPECT_EQ(piece->GetReadPtr(4 * block, block), data + 4 * block);
  EXPECT_EQ(piece->GetReadPtr(6 * block + 3, kMiB - 6 * block - 3), data + 6 * block + 3);
  EXPECT_FALSE(piece->IsComplete());

  piece->Write(5 * block, std::span(bytes).subspan(5 * block, block));
  ASSERT_EQ(piece->GetReadPtr(0, kMiB), data);
  EXPECT_EQ(memcmp(data, bytes.data(), kMiB), 0);
  EXPECT_TRUE(piece->IsComplete());

  // Nothing to read outside the piece, however the range is written.
  const struct {
    uint64_t offset;
    uint64_t length;
  } outside[] = {{0, 0}, {0, kMiB + 1}, {kMiB, 1}, {1, std::numeric_limits<uint64_t>::max()}};
  for (const auto& r : outside) EXPECT_EQ(piece->GetReadPtr(r.offset, r.length), nullptr) << r.offset;
}

TEST(CachePieceTest, AnyWriteIntoABlockMarksItWhole) {
  DiskIOCache cache;
  auto piece = cache.GetOrCreate(a, 0, 3 * 32768);
  ASSERT_NE(piece, nullptr);
  const std::vector<uint8_t> bytes = Pattern(100, 9);
  piece->Write(32768, bytes);
  EXPECT_NE(piece->GetReadPtr(32768, 32768), nullptr);
  EXPECT_EQ(piece->GetReadPtr(0, 32768), nullptr);
  EXPECT_EQ(piece->GetReadPtr(2 * 32768, 1), nullptr);
  EXPECT_EQ(memcmp(piece->GetReadPtr(32768, 100), bytes.data(), bytes.size()), 0);
}

TEST(DiskIOCacheTest, FindAndGetOrCreateShareOnePiecePerKey) {
  DiskIOCache cache(100 * kMiB);
  EXPECT_EQ(cache.GetLimitBytes(), int64_t(100 * kMiB));
  EXPECT_EQ(cache.Find(a, 1), nullptr);

  auto piece = cache.GetOrCreate(a, 1, 16384);
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(piece->GetOwner(), a);
  EXPECT_EQ(piece->GetPieceIndex(), 1u);
  EXPECT_EQ(piece->GetSize(), 16384u);
  EXPECT_EQ(piece->GetBaseOffset(), 0u);
  EXPECT_FALSE(piece->IsPinned());
  EXPECT_EQ(cache.GetCachedBytes(), 16384);

  // A present piece is returned whatever size is asked for.
  EXPECT_EQ(cache.GetOrCreate(a, 1, kMiB), piece);
  EXPECT_EQ(cache.Find(a, 1), piece);
  EXPECT_EQ(cache.GetCachedBytes(), 16384);

  // The key is both halves, also where hash codes meet.
  auto same_hash = cache.GetOrCreate(b, 0, 16384);
  ASSERT_NE(same_hash, nullptr);
  EXPECT_NE(same_hash, piece);
  EXPECT_NE(cache.GetOrCreate(b, 1, 16384), piece);
  EXPECT_NE(cache.GetOrCreate(a, 2, 16384), piece);
  EXPECT_EQ(cache.Find(a, 1), piece);
  EXPECT_EQ(cache.Find(b, 0), same_hash);
  EXPECT_EQ(cache.GetCachedBytes(), 4 * 16384);
}

TEST(DiskIOCacheTest, PassingTheLimitDropsTheLeastRecentlyUsedDownTo90Percent) {
  DiskIOCache cache(100 * kMiB);
  for (uint64_t i = 0; i < 100; ++i) ASSERT_NE(cache.GetOrCreate(a, i, kMiB), nullptr);
  EXPECT_EQ(cache.GetCachedBytes(), int64_t(100 * kMiB));
  EXPECT_EQ(Present(cache, a, 0, 100).size(), 100u);  // at the limit, not over it

  // Piece 0 was found last, so pieces 1..11 are now the oldest.
  ASSERT_NE(cache.Find(a, 0), nullptr);
  ASSERT_NE(cache.GetOrCreate(a, 100, kMiB), nullptr);
  EXPECT_EQ(cache.GetCachedBytes(), int64_t(90 * kMiB));
  std::vector<uint64_t> expected = {0};
  for (uint64_t i = 12; i <= 100; ++i) expected.push_back(i);
  EXPECT_EQ(Present(cache, a, 0, 101), expected);
}

TEST(DiskIOCacheTest, PinnedRangesStayUntilOnePieceIsUnpinned) {
  DiskIOCache cache(10 * kMiB);
  ASSERT_TRUE(cache.InsertRange(a, 0, 3, kMiB));
  ASSERT_TRUE(cache.InsertRange(a, 3, 12, kMiB));
  // Over the limit, but nothing may go.
  EXPECT_EQ(cache.GetCachedBytes(), int64_t(12 * kMiB));
  cache.Trim();
  EXPECT_EQ(Present(cache, a, 0, 12), Range(0, 12));

  // One range is one buffer, its pieces side by side in it.
  auto first = cache.Find(a, 0);
  auto last = cache.Find(a, 2);
  ASSERT_TRUE(first && last);
  EXPECT_EQ(first->GetBuffer(), last->GetBuffer());
  EXPECT_TRUE(first->IsPinned());
  EXPECT_EQ(last->GetBaseOffset(), 2 * kMiB);
  EXPECT_EQ(last->GetWritePtr(kMiB - 32768, 32768), first->GetBuffer()->data() + 3 * kMiB - 32768);
  EXPECT_EQ(cache.Find(a, 11)->GetBaseOffset(), 8 * kMiB);

  // Unpinning piece 1 frees the whole first range, even piece 1 that it made
  // the most recently used; the second stays pinned.
  cache.Unpin(a, 1);
  cache.Unpin(a, 99);
  EXPECT_FALSE(first->IsPinned());
  cache.TrimIfOver();
  EXPECT_EQ(cache.GetCachedBytes(), int64_t(9 * kMiB));
  EXPECT_EQ(Present(cache, a, 0, 12), Range(3, 12));
}

TEST(DiskIOCacheTest, APieceLargerThanTheLimitLivesOnlyInItsReference) {
  DiskIOCache cache(kMiB);
  auto piece = cache.GetOrCreate(a, 4, 2 * kMiB);
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(cache.Find(a, 4), nullptr);
  EXPECT_EQ(cache.GetCachedBytes(), 0);

  const std::vector<uint8_t> bytes = Pattern(2 * kMiB, 1);
  piece->Write(0, bytes);
  ASSERT_TRUE(piece->IsComplete());
  EXPECT_EQ(memcmp(piece->GetReadPtr(0, 2 * kMiB), bytes.data(), bytes.size()), 0);
}

TEST(DiskIOCacheTest, RemoveDropsKeysAndTheirBytes) {
  DiskIOCache cache;
  ASSERT_NE(cache.GetOrCreate(a, 0, kMiB), nullptr);
  ASSERT_NE(cache.GetOrCreate(a, 1, 16384), nullptr);
  ASSERT_TRUE(cache.InsertRange(a, 2, 4, 65536));
  ASSERT_NE(cache.GetOrCreate(b, 0, 4096), nullptr);
  ASSERT_NE(cache.GetOrCreate(b, 1, kMiB), nullptr);
  const int64_t b_bytes = 4096 + kMiB;
  EXPECT_EQ(cache.GetCachedBytes(), int64_t(kMiB + 16384 + 2 * 65536) + b_bytes);

  // A removed piece still held elsewhere stays readable.
  auto held = cache.Find(a, 1);
  held->Write(0, Pattern(16384, 2));
  cache.Remove(a, 1);
  cache.Remove(a, 1);
  cache.Remove(a, 42);
  EXPECT_EQ(cache.Find(a, 1), nullptr);
  EXPECT_EQ(cache.GetCachedBytes(), int64_t(kMiB + 2 * 65536) + b_bytes);
  EXPECT_EQ(memcmp(held->GetReadPtr(0, 16384), Pattern(16384, 2).data(), 16384), 0);

  cache.RemoveAll(a);
  EXPECT_EQ(cache.GetCachedBytes(), b_bytes);
  EXPECT_TRUE(Present(cache, a, 0, 4).empty());
  EXPECT_EQ(Present(cache, b, 0, 2), Range(0, 2));

  // The recency list stays sound after removals from its middle and ends.
  ASSERT_NE(cache.GetOrCreate(a, 9, kMiB), nullptr);
  cache.RemoveAll(b);
  EXPECT_EQ(Present(cache, a, 0, 10), std::vector<uint64_t>{9});
  EXPECT_EQ(cache.GetCachedBytes(), int64_t(kMiB));
}

TEST(DiskIOCacheTest, AFailedAllocationIndexesNothing) {
  DiskIOCache cache;
  ASSERT_NE(cache.GetOrCreate(a, 0, kMiB), nullptr);

  // Too much to allocate, and a size whose pages do not fit in 64 bits.
  EXPECT_EQ(cache.GetOrCreate(a, 1, kHugeSize), nullptr);
  EXPECT_EQ(cache.GetOrCreate(a, 1, std::numeric_limits<uint64_t>::max()), nullptr);
  EXPECT_EQ(cache.Find(a, 1), nullptr);
  // Too much to allocate, a byte count that does not fit in 64 bits, and one
  // whose pages do not.
  const struct {
    uint64_t end;
    uint64_t piece_size;
  } ranges[] = {{3, kHugeSize}, {5, kHugeSize}, {2, std::numeric_limits<uint64_t>::max()}};
  for (const auto& r : ranges) EXPECT_FALSE(cache.InsertRange(a, 1, r.end, r.piece_size)) << r.end;
  EXPECT_TRUE(Present(cache, a, 1, 5).empty());
  EXPECT_EQ(cache.GetCachedBytes(), int64_t(kMiB));
}

ByteVector Sha1Of(const uint8_t* data, size_t size) {
  Sha1 hash;
  hash.Update(data, size);
  return hash.Final();
}

// Writes every block of the piece from bytes except the blocks listed.
void WriteBlocksExcept(CachePiece& piece, const std::vector<uint8_t>& bytes, std::vector<uint64_t> skipped) {
  const uint64_t block = piece.GetBlockSize();
  for (uint64_t offset = 0; offset < piece.GetSize(); offset += block) {
    if (std::find(skipped.begin(), skipped.end(), offset / block) != skipped.end()) continue;
    piece.Write(offset, std::span(bytes).subspan(offset, std::min(block, piece.GetSize() - offset)));
  }
}

// The memory of a dropped piece is the next piece's, and nothing of the old
// piece shows through: no block counts as written until it is written
// again, and the piece assembled there holds (and hashes to) the new bytes
// only.
TEST(DiskIOCacheTest, ADroppedPiecesMemoryIsTheNextPiecesAndStartsUnwritten) {
  DiskIOCache cache(8 * kMiB);
  const std::vector<uint8_t> old_bytes = Pattern(kMiB, 1);
  const std::vector<uint8_t> new_bytes = Pattern(kMiB, 2);
  uint8_t* memory = nullptr;
  {
    auto old_piece = cache.GetOrCreate(a, 0, kMiB);
    ASSERT_NE(old_piece, nullptr);
    old_piece->Write(0, old_bytes);
    ASSERT_TRUE(old_piece->IsComplete());
    memory = old_piece->GetBuffer()->data();
    cache.Remove(a, 0);
    EXPECT_EQ(cache.GetFreeBytes(), 0) << "a holder still writes from it";
  }
  EXPECT_EQ(cache.GetFreeBytes(), int64_t(kMiB));

  // Another owner, another index: the memory serves any piece of its size.
  auto piece = cache.GetOrCreate(b, 5, kMiB);
  ASSERT_NE(piece, nullptr);
  ASSERT_EQ(piece->GetBuffer()->data(), memory) << "the same pages, no fresh ones";
  EXPECT_EQ(cache.GetFreeBytes(), 0);
  EXPECT_EQ(cache.GetCachedBytes(), int64_t(kMiB));
  EXPECT_EQ(memcmp(memory, old_bytes.data(), kMiB), 0) << "the old bytes are still there, unread";
  EXPECT_FALSE(piece->IsComplete());
  for (uint64_t offset = 0; offset < kMiB; offset += piece->GetBlockSize())
    EXPECT_EQ(piece->GetReadPtr(offset, 1), nullptr) << offset;

  // All but two blocks: those two still wait, whatever the memory holds.
  WriteBlocksExcept(*piece, new_bytes, {0, 31});
  EXPECT_FALSE(piece->IsComplete());
  EXPECT_EQ(piece->GetReadPtr(0, kMiB), nullptr);
  EXPECT_EQ(piece->GetReadPtr(kMiB - 1, 1), nullptr);
  EXPECT_NE(piece->GetReadPtr(32768, kMiB - 2 * 32768), nullptr);

  WriteBlocksExcept(*piece, new_bytes, Range(1, 31));
  ASSERT_TRUE(piece->IsComplete());
  const uint8_t* assembled = piece->GetReadPtr(0, kMiB);
  ASSERT_NE(assembled, nullptr);
  EXPECT_EQ(Sha1Of(assembled, kMiB), Sha1Of(new_bytes.data(), kMiB));
  EXPECT_NE(Sha1Of(assembled, kMiB), Sha1Of(old_bytes.data(), kMiB));
}

// A range for one write takes the memory of a dropped range of its size,
// and each of its pieces starts unwritten.
TEST(DiskIOCacheTest, ARangeReusesADroppedRangesMemory) {
  DiskIOCache cache(16 * kMiB);
  ASSERT_TRUE(cache.InsertRange(a, 0, 4, kMiB));
  uint8_t* memory = cache.Find(a, 0)->GetBuffer()->data();
  for (uint64_t i = 0; i < 4; ++i) cache.Find(a, i)->Write(0, Pattern(kMiB, static_cast<uint8_t>(i)));
  cache.RemoveAll(a);
  EXPECT_EQ(cache.GetFreeBytes(), int64_t(4 * kMiB));

  ASSERT_TRUE(cache.InsertRange(a, 8, 12, kMiB));
  EXPECT_EQ(cache.Find(a, 8)->GetBuffer()->data(), memory);
  EXPECT_EQ(cache.GetFreeBytes(), 0);
  for (uint64_t i = 8; i < 12; ++i) {
    auto piece = cache.Find(a, i);
    EXPECT_TRUE(piece->IsPinned());
    EXPECT_FALSE(piece->IsComplete()) << i;
    EXPECT_EQ(piece->GetReadPtr(0, 1), nullptr) << i;
  }
}

// The free list holds at most what the limit leaves beside the indexed
// pieces, so the cache's memory stays within its limit; with nothing left
// (pinned pieces over the limit) dropped memory is freed at once.
TEST(DiskIOCacheTest, TheFreeListKeepsOnlyWhatTheLimitLeaves) {
  DiskIOCache cache(4 * kMiB);
  for (uint64_t i = 0; i < 4; ++i) ASSERT_NE(cache.GetOrCreate(a, i, kMiB), nullptr);
  EXPECT_EQ(cache.GetFreeBytes(), 0);

  // The fifth piece passes the limit: pieces 0 and 1 go (5 MiB down to 3),
  // and of their memory the free list keeps the one MiB the limit leaves.
  ASSERT_NE(cache.GetOrCreate(a, 4, kMiB), nullptr);
  EXPECT_EQ(cache.GetCachedBytes(), int64_t(3 * kMiB));
  EXPECT_EQ(cache.GetFreeBytes(), int64_t(kMiB));
  ASSERT_NE(cache.GetOrCreate(a, 5, kMiB), nullptr);
  EXPECT_EQ(cache.GetFreeBytes(), 0) << "the next piece took it";
  EXPECT_EQ(cache.GetCachedBytes(), int64_t(4 * kMiB));

  // Removals make room again, up to the limit and no further.
  cache.Remove(a, 2);
  cache.Remove(a, 3);
  EXPECT_EQ(cache.GetFreeBytes(), int64_t(2 * kMiB));
  EXPECT_LE(cache.GetCachedBytes() + cache.GetFreeBytes(), cache.GetLimitBytes());
  // A new piece of another size takes fresh memory, and the list lets go
  // of its own rather than pass the limit.
  ASSERT_NE(cache.GetOrCreate(a, 6, 2 * kMiB), nullptr);
  EXPECT_EQ(cache.GetCachedBytes(), int64_t(4 * kMiB));
  EXPECT_EQ(cache.GetFreeBytes(), 0);

  // Pinned ranges over the limit: nothing is kept.
  ASSERT_TRUE(cache.InsertRange(b, 0, 6, kMiB));
  cache.RemoveAll(a);
  EXPECT_EQ(cache.GetCachedBytes(), int64_t(6 * kMiB));
  EXPECT_EQ(cache.GetFreeBytes(), 0);
}

// As in the engine, the last reference to a dropped piece may go on another
// thread (a disk job that wrote from it): its memory still reaches the free
// list, the next pieces take it, each starting unwritten, and the free list
// never holds more than the limit leaves (the thread sanitizer checks the
// hand-over).
TEST(DiskIOCacheTest, PiecesLetGoOnAnotherThreadGoBackToTheFreeList) {
  constexpr uint64_t kPiece = 256 * 1024;
  DiskIOCache cache(8 * kMiB);
  const std::vector<uint8_t> bytes = Pattern(kPiece, 6);
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<CachePiece>> writing;  // guarded by mutex
  size_t held = 0;                                  // handed over, not yet let go; guarded by mutex
  bool done = false;                                // guarded by mutex
  std::thread writer([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return done || !writing.empty(); });
      if (writing.empty()) return;
      std::shared_ptr<CachePiece> piece = std::move(writing.front());
      writing.pop_front();
      lock.unlock();
      // What a disk job does with the memory before it lets go.
      volatile uint8_t last = piece->GetBuffer()->data()[kPiece - 1];
      (void)last;
      piece.reset();
      lock.lock();
      --held;
      changed.notify_all();
    }
  });
  uint64_t reused = 0;
  std::vector<const uint8_t*> seen;
  for (uint64_t i = 0; i < 300; ++i) {
    std::shared_ptr<CachePiece> piece = cache.GetOrCreate(a, i, kPiece);
    if (!piece) {
      ADD_FAILURE() << "no piece " << i;
      break;
    }
    const uint8_t* memory = piece->GetBuffer()->data();
    if (std::find(seen.begin(), seen.end(), memory) != seen.end()) ++reused;
    seen.push_back(memory);
    EXPECT_EQ(piece->GetReadPtr(0, 1), nullptr) << i;
    piece->Write(0, bytes);
    {
      std::lock_guard lock(mutex);
      writing.push_back(std::move(piece));
      ++held;
    }
    changed.notify_all();
    // Every other piece is removed at once, the rest go by eviction.
    if (i % 2 == 0) cache.Remove(a, i);
    EXPECT_LE(cache.GetFreeBytes(), std::max<int64_t>(cache.GetLimitBytes() - cache.GetCachedBytes(), 0))
        << i;
    // Now and then the writer catches up, so that some memory is back before
    // the next pieces are made however the threads are scheduled.
    if (i % 16 == 15) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return held == 0; });
    }
  }
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_all();
  writer.join();
  EXPECT_GT(reused, 0u);
  EXPECT_LE(cache.GetCachedBytes() + cache.GetFreeBytes(), cache.GetLimitBytes());
}

// Kept memory that no piece takes for a whole period of the periodic
// release is given back.
TEST(DiskIOCacheTest, FreeMemoryLeftUnusedIsReleased) {
  DiskIOCache cache(8 * kMiB);
  ASSERT_NE(cache.GetOrCreate(a, 0, kMiB), nullptr);
  cache.Remove(a, 0);
  ASSERT_EQ(cache.GetFreeBytes(), int64_t(kMiB));
  RecycledBlocks::ReleaseIdle();
  RecycledBlocks::ReleaseIdle();
  EXPECT_EQ(cache.GetFreeBytes(), 0);
}

// Pieces outlive the cache in their holders' references; their memory is
// freed when the holders let go (the address sanitizer sees any leak or
// late use).
TEST(DiskIOCacheTest, PiecesHeldPastTheCachesEndStayUsable) {
  std::shared_ptr<CachePiece> held;
  {
    DiskIOCache cache(8 * kMiB);
    ASSERT_NE(cache.GetOrCreate(a, 0, kMiB), nullptr);
    cache.Remove(a, 0);
    held = cache.GetOrCreate(a, 1, kMiB);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(cache.GetOrCreate(a, 2, kMiB), nullptr);
  }
  const std::vector<uint8_t> bytes = Pattern(kMiB, 4);
  held->Write(0, bytes);
  EXPECT_EQ(memcmp(held->GetReadPtr(0, kMiB), bytes.data(), kMiB), 0);
}

TEST(DiskIOCacheTest, LimitIsTheSettingCappedByPhysicalMemory) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const struct {
    int64_t setting_mib;
    uint64_t physical_memory;
    int64_t limit;
  } cases[] = {
      {500, 16 * kGiB, 500 * int64_t(kMiB)},
      {500, kGiB, int64_t(kGiB / 5)},
      {500, 100 * kMiB, 50 * int64_t(kMiB)},  // never capped below 50 MiB
      {40, 0, 40 * int64_t(kMiB)},
      {0, 16 * kGiB, 0},
      {kMax, 8 * kGiB, int64_t(8 * kGiB / 5)},
      {-1, 8 * kGiB, -int64_t(kMiB)},
      {kMin, 8 * kGiB, kMin},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DiskIOCacheLimit(c.setting_mib, c.physical_memory), c.limit)
        << c.setting_mib << " MiB, " << c.physical_memory << " bytes";
  EXPECT_EQ(DiskIOCache().GetLimitBytes(), 500 * int64_t(kMiB));
}

TEST(DiskIOCacheDeathTest, BrokenPreconditionsStopTheProcess) {
  DiskIOCache cache;
  auto piece = cache.GetOrCreate(a, 0, 2 * 32768);
  ASSERT_NE(piece, nullptr);
  const std::vector<uint8_t> bytes(32769);
  const char* const report = "assert failed disk_cache/disk_io_cache.cc";

  EXPECT_DEATH(piece->Write(32768, bytes), report);        // past the end
  EXPECT_DEATH(piece->GetWritePtr(2 * 32768, 1), report);  // at the end
  EXPECT_DEATH(piece->GetWritePtr(100, 1), report);        // off a block boundary
  EXPECT_DEATH(piece->GetWritePtr(0, 0), report);          // empty
  EXPECT_DEATH(cache.GetOrCreate(a, 1, 0), report);
  EXPECT_DEATH(cache.InsertRange(a, 3, 3, 4096), report);
  EXPECT_DEATH(cache.InsertRange(a, 1, 3, 0), report);
  EXPECT_DEATH(
      {
        cache.InsertRange(b, 0, 1, 4096);
        cache.InsertRange(b, 0, 2, 4096);
      },
      report);  // a piece of the range is indexed
}

}  // namespace

}  // namespace zuza
