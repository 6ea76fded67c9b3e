#include "hashing/chunk_buffer_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "files/disk_buffer.h"

namespace zuza {

namespace {

TEST(ChunkBufferPool, FreedBlocksServeTheNextChunkOfTheirCapacity) {
  auto pool = std::make_shared<ChunkBufferPool>(1 << 20);
  std::shared_ptr<DiskBuffer> first = pool->Allocate(5000);
  ASSERT_NE(first->data(), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first->data()) % 4096, 0u);
  EXPECT_EQ(first->size(), 5000u);
  memset(first->data(), 1, first->Capacity());
  uint8_t* block = first->data();
  first.reset();
  EXPECT_EQ(pool->GetKeptBytes(), 8192u);

  const std::shared_ptr<DiskBuffer> other_capacity = pool->Allocate(100);
  EXPECT_NE(other_capacity->data(), block);
  const std::shared_ptr<DiskBuffer> same_capacity = pool->Allocate(8000);
  EXPECT_EQ(same_capacity->data(), block);
  EXPECT_EQ(same_capacity->size(), 8000u);
  EXPECT_EQ(pool->GetKeptBytes(), 0u);
}

TEST(ChunkBufferPool, KeepsNoMoreThanItsBound) {
  auto pool = std::make_shared<ChunkBufferPool>(8192);
  std::shared_ptr<DiskBuffer> a = pool->Allocate(8192);
  std::shared_ptr<DiskBuffer> b = pool->Allocate(8192);
  a.reset();
  b.reset();
  EXPECT_EQ(pool->GetKeptBytes(), 8192u);
}

TEST(ChunkBufferPool, AnIdleTickFreesEverything) {
  auto pool = std::make_shared<ChunkBufferPool>(1 << 20);
  pool->Allocate(4096);
  pool->SecondsTick();  // a chunk was handed out since the last tick
  EXPECT_EQ(pool->GetKeptBytes(), 4096u);
  pool->SecondsTick();
  EXPECT_EQ(pool->GetKeptBytes(), 0u);
}

// The sanitizer reports the block if it leaks, or a use after the pool went.
TEST(ChunkBufferPool, BuffersMayOutliveThePool) {
  auto pool = std::make_shared<ChunkBufferPool>(1 << 20);
  const std::shared_ptr<DiskBuffer> buffer = pool->Allocate(4096);
  pool->Allocate(4096);  // kept, freed with the pool
  pool.reset();
  memset(buffer->data(), 0, buffer->Capacity());
}

TEST(ChunkBufferPool, ThreadsTakeAndGiveBack) {
  auto pool = std::make_shared<ChunkBufferPool>(64 * 4096);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pool, t] {
      for (int i = 0; i < 500; ++i) {
        const std::shared_ptr<DiskBuffer> buffer = pool->Allocate(4096 * (1 + (i + t) % 3));
        buffer->data()[0] = static_cast<uint8_t>(i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(pool->GetKeptBytes(), 64u * 4096);
  EXPECT_GT(pool->GetKeptBytes(), 0u);
}

}  // namespace

}  // namespace zuza
