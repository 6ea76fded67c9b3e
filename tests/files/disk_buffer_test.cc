#include "files/disk_buffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/recycled_blocks.h"

// The failed-allocation test asks for more memory than exists; the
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

TEST(RoundUpToPage, WholePages) {
  const struct {
    uint64_t length;
    uint64_t rounded;
  } cases[] = {
      {0, 0}, {1, 4096}, {4095, 4096}, {4096, 4096}, {4097, 8192}, {~uint64_t{4095}, ~uint64_t{4095}},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundUpToPage(c.length), c.rounded) << c.length;
}

TEST(DiskBuffer, OwnsWholeAlignedPages) {
  for (const uint64_t size : {1u, 4096u, 4097u, 100000u}) {
    SCOPED_TRACE(size);
    const std::shared_ptr<DiskBuffer> owned = DiskBuffer::Allocate(size);
    const DiskBuffer& buffer = *owned;
    ASSERT_NE(buffer.data(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) % 4096, 0u);
    EXPECT_TRUE(buffer.owned());
    EXPECT_EQ(buffer.size(), size);
    EXPECT_EQ(buffer.Capacity(), RoundUpToPage(size));
    EXPECT_EQ(buffer.Payload().size(), size);
    // Readers fill the whole capacity: the block must hold it.
    memset(buffer.data(), 0xA5, buffer.Capacity());
  }
  EXPECT_EQ(DiskBuffer::Allocate(0)->Capacity(), 0u);
}

// A transfer makes and frees a buffer of the same size for every block it
// moves: a freed one of a peer block's size or more comes back as the next
// buffer of its size, so its pages are not faulted in again.
TEST(DiskBuffer, AFreedBlockSizedBufferIsTheNextOfItsSize) {
  for (const uint64_t size : {uint64_t{16384}, uint64_t{32768}, uint64_t{256 * 1024 + 100}}) {
    SCOPED_TRACE(size);
    uint8_t* memory = nullptr;
    {
      std::shared_ptr<DiskBuffer> first = DiskBuffer::Allocate(size);
      ASSERT_NE(first->data(), nullptr);
      memory = first->data();
      memset(first->data(), 0x5A, first->Capacity());
    }
    const std::shared_ptr<DiskBuffer> other_size = DiskBuffer::Allocate(size + 512 * 1024);
    EXPECT_NE(other_size->data(), memory);
    const std::shared_ptr<DiskBuffer> again = DiskBuffer::Allocate(size - 50);
    EXPECT_EQ(again->data(), memory) << "same whole pages";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again->data()) % 4096, 0u);
    EXPECT_EQ(again->size(), size - 50);
    const std::shared_ptr<DiskBuffer> second = DiskBuffer::Allocate(size);
    EXPECT_NE(second->data(), memory) << "a kept buffer is given once";

    // Through a list whose contents show: the block is kept, not the heap's.
    const std::shared_ptr<RecycledBlocks> list = DiskBuffer::NewFreeList(size_t{1} << 20);
    DiskBuffer::Allocate(size, list).reset();
    EXPECT_EQ(list->kept_bytes(), RoundUpToPage(size));
    const std::shared_ptr<DiskBuffer> taken = DiskBuffer::Allocate(size, list);
    EXPECT_NE(taken->data(), nullptr);
    EXPECT_EQ(list->kept_bytes(), 0u);
  }
}

// A buffer made from an owner's free list gives its large block back there,
// not to the shared list, and the list's next buffer of that many pages takes
// it; small blocks are the heap's.
TEST(DiskBuffer, AnOwnersFreeListTakesBackItsBuffersBlocks) {
  const uint64_t large = 256 * 1024;
  std::shared_ptr<RecycledBlocks> list = DiskBuffer::NewFreeList(4 * large);
  uint8_t* memory = nullptr;
  {
    std::shared_ptr<DiskBuffer> first = DiskBuffer::Allocate(large, list);
    ASSERT_NE(first->data(), nullptr);
    memory = first->data();
    memset(first->data(), 0x5A, first->Capacity());
    const std::shared_ptr<DiskBuffer> small = DiskBuffer::Allocate(4096, list);
    ASSERT_NE(small->data(), nullptr);
  }
  EXPECT_EQ(list->kept_bytes(), large);
  EXPECT_NE(DiskBuffer::Allocate(large)->data(), memory) << "not in the shared list";
  const std::shared_ptr<DiskBuffer> again = DiskBuffer::Allocate(large - 10, list);
  EXPECT_EQ(again->data(), memory);
  EXPECT_EQ(list->kept_bytes(), 0u);

  // The buffers share the list: they give their blocks back after the owner
  // let go of it (the address sanitizer sees a late use), the last one
  // freeing the list with what it kept.
  std::shared_ptr<DiskBuffer> held = DiskBuffer::Allocate(large, list);
  const std::weak_ptr<RecycledBlocks> watched = list;
  list.reset();
  held.reset();
  EXPECT_FALSE(watched.expired()) << "another buffer still holds it";
  EXPECT_EQ(watched.lock()->kept_bytes(), large);
}

// A new large block is filled whole by its first user (a piece, a read
// chunk): its pages are present from the start, not faulted in one by one.
TEST(DiskBuffer, ANewLargeBlockIsPresentAtOnce) {
  const size_t page = 4096;
  void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  const bool populates = madvise(probe, page, MADV_POPULATE_WRITE) == 0;
  munmap(probe, page);
  if (!populates) GTEST_SKIP() << "the kernel cannot populate a mapping on request";
  // Of a size no earlier test freed, so it is new memory.
  const uint64_t size = (uint64_t{3} << 20) + 12345;
  const std::shared_ptr<DiskBuffer> buffer = DiskBuffer::Allocate(size);
  ASSERT_NE(buffer->data(), nullptr);
  std::vector<unsigned char> resident(buffer->Capacity() / page);
  ASSERT_EQ(mincore(buffer->data(), buffer->Capacity(), resident.data()), 0);
  size_t present = 0;
  for (const unsigned char flags : resident) present += flags & 1;
  EXPECT_EQ(present, resident.size());
}

TEST(DiskBuffer, AFailedAllocationHoldsNoBlock) {
  // More than memory holds, and sizes whose pages would round past 64 bits
  // (to a capacity of 0, which must not become a block of 0 bytes).
  for (const uint64_t size : {uint64_t{1} << 62, DiskBuffer::kMaxSize + 1, ~uint64_t{0}}) {
    SCOPED_TRACE(size);
    const std::shared_ptr<DiskBuffer> buffer = DiskBuffer::Allocate(size);
    EXPECT_EQ(buffer->data(), nullptr);
    EXPECT_TRUE(buffer->owned());
    EXPECT_TRUE(buffer->Payload().empty());
  }
}

TEST(DiskBuffer, LeavesBorrowedMemoryAlone) {
  void* memory = aligned_alloc(4096, 8192);
  ASSERT_NE(memory, nullptr);
  {
    const std::shared_ptr<DiskBuffer> buffer = DiskBuffer::Wrap(static_cast<uint8_t*>(memory), 5000);
    EXPECT_FALSE(buffer->owned());
    EXPECT_EQ(buffer->data(), memory);
    EXPECT_EQ(buffer->Capacity(), 8192u);
  }
  // Still ours: the sanitizer would report a use or a double free.
  memset(memory, 0, 8192);
  free(memory);
}

TEST(DiskBufferDeathTest, BorrowingAnUnalignedBlockStopsTheProcess) {
  alignas(4096) static uint8_t block[8192];
  EXPECT_EXIT(
      {
        signal(SIGINT, SIG_DFL);
        DiskBuffer::Wrap(block + 512, 100);
      },
      testing::KilledBySignal(SIGINT), "\nassert failed files/disk_buffer.cc:[0-9]+ \\([0-9]+\\)\n");
}

}  // namespace

}  // namespace zuza
