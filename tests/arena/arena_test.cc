#include "arena/arena.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "arena/arena_block.h"
#include "arena/recording_mem_alloc.h"

namespace zuza {

namespace {

using Utp3::Arena;
using Utp3::ArenaBlock;

class ArenaTest : public testing::Test {
 protected:
  RecordingMemAlloc memory_;
};

TEST_F(ArenaTest, ConstructionPreallocatesMainBlocksAndSortsThePlan) {
  Arena arena("pre", 3, 4096, {{1, 65536}, {2, 8192}, {0, 100}}, false);
  EXPECT_EQ(arena.main_blocks().blocks().size(), 3u);
  EXPECT_GE(arena.main_blocks().blocks().capacity(), 16u);
  for (const ArenaBlock* block : arena.main_blocks().blocks()) EXPECT_EQ(block->size, 4096u);
  EXPECT_EQ(arena.main_blocks().name(), "pre");
  EXPECT_EQ(arena.overflow_blocks().name(), "pre");
  EXPECT_TRUE(arena.overflow_enabled());
  ASSERT_EQ(arena.plan().size(), 2u);
  EXPECT_EQ(arena.plan()[0].size, 8192u);
  EXPECT_EQ(arena.plan()[1].size, 65536u);
  EXPECT_EQ(memory_.live(), 3u);
}

TEST_F(ArenaTest, PlanOfTwoBlocksWithoutOverflow) {
  Arena arena("plan", 0, 0, {{2, 65536}}, true);
  ArenaBlock* first = arena.TrimAndAlloc(1000);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->size, 65536u);
  EXPECT_EQ(first->uses.load(), 0u);  // the caller takes its own use
  first->AddUses(1);
  ArenaBlock* second = arena.TrimAndAlloc(65536);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->size, 65536u);
  second->AddUses(1);
  EXPECT_TRUE(arena.plan().empty());

  EXPECT_EQ(arena.TrimAndAlloc(10), nullptr);
  EXPECT_EQ(arena.TrimAndAlloc(65537), nullptr);
  EXPECT_EQ(memory_.allocations(), 2u);

  first->DropUse();
  EXPECT_EQ(arena.TrimAndAlloc(10), first);
  EXPECT_EQ(memory_.allocations(), 2u);
  second->DropUse();
}

TEST_F(ArenaTest, MainBlocksComeBeforeThePlanAndThePlanBeforeOverflow) {
  Arena arena("order", 1, 4096, {{1, 16384}}, false);
  ArenaBlock* main = arena.TrimAndAlloc(4096);
  EXPECT_EQ(main, arena.main_blocks().blocks()[0]);
  main->AddUses(1);

  ArenaBlock* planned = arena.TrimAndAlloc(100);
  ASSERT_NE(planned, nullptr);
  EXPECT_EQ(planned->size, 16384u);
  EXPECT_EQ(arena.main_blocks().blocks().size(), 2u);
  planned->AddUses(1);

  struct Case {
    uint64_t request;
    uint64_t block_size;
  };
  for (const Case& c : {Case{10, 1048576}, Case{1048576, 1048576}, Case{2000000, 2000000}}) {
    SCOPED_TRACE(c.request);
    ArenaBlock* overflow = arena.TrimAndAlloc(c.request);
    ASSERT_NE(overflow, nullptr);
    EXPECT_EQ(overflow->size, c.block_size);
    EXPECT_EQ(arena.overflow_blocks().blocks().size(), 1u);  // the idle one before it was freed
    EXPECT_EQ(arena.main_blocks().blocks().size(), 2u);
  }
  main->DropUse();
  planned->DropUse();
}

TEST_F(ArenaTest, IdleOverflowBlocksAreFreedByTheNextRequest) {
  Arena arena("overflow", 0, 0, {}, false);
  ArenaBlock* held = arena.TrimAndAlloc(10);
  held->AddUses(1);
  ArenaBlock* idle = arena.TrimAndAlloc(3000000);
  EXPECT_EQ(arena.overflow_blocks().blocks().size(), 2u);
  const size_t idle_bytes = memory_.SizeOf(idle);
  ASSERT_NE(idle_bytes, 0u);

  ArenaBlock* next = arena.TrimAndAlloc(10);
  // The new block may take the freed one's address: what tells them apart is
  // the size recorded there.
  EXPECT_NE(memory_.SizeOf(idle), idle_bytes);
  EXPECT_TRUE(memory_.IsLive(held));
  EXPECT_EQ(next->size, 1048576u);
  EXPECT_EQ(arena.overflow_blocks().blocks().size(), 2u);
  held->DropUse();
}

TEST_F(ArenaTest, TrimFreesIdleBlocksOfBothListsAndRestoresThePlan) {
  Arena arena("trim", 2, 4096, {{1, 8192}}, false);
  ArenaBlock* kept = arena.main_blocks().blocks()[0];
  kept->AddUses(1);
  ArenaBlock* planned = arena.TrimAndAlloc(5000);
  ASSERT_EQ(planned->size, 8192u);
  EXPECT_TRUE(arena.plan().empty());
  arena.TrimAndAlloc(9000);
  EXPECT_EQ(memory_.live(), 4u);

  arena.Trim();
  EXPECT_EQ(arena.main_blocks().blocks(), std::vector<ArenaBlock*>{kept});
  EXPECT_TRUE(arena.overflow_blocks().empty());
  EXPECT_EQ(memory_.live(), 1u);
  ASSERT_EQ(arena.plan().size(), 1u);
  EXPECT_EQ(arena.plan()[0].count, 1u);
  kept->DropUse();
}

TEST_F(ArenaTest, WaitAllFreeWaitsForMainThenOverflowBlocks) {
  Arena arena("wait", 1, 4096, {}, false);
  ArenaBlock* main = arena.TrimAndAlloc(100);
  main->AddUses(1);
  ArenaBlock* overflow = arena.TrimAndAlloc(100000);
  overflow->AddUses(1);

  std::vector<ArenaBlock*> dropped;
  arena.WaitAllFree([&] {
    ArenaBlock* block = dropped.empty() ? main : overflow;
    dropped.push_back(block);
    block->DropUse();
  });
  EXPECT_EQ(dropped, (std::vector<ArenaBlock*>{main, overflow}));
  EXPECT_EQ(memory_.live(), 0u);
  EXPECT_EQ(memory_.bad_frees(), 0u);
}

TEST_F(ArenaTest, DestroyingAnArenaFreesBothLists) {
  {
    Arena arena("gone", 2, 100, {}, false);
    arena.TrimAndAlloc(1000)->AddUses(1);
    arena.TrimAndAlloc(1)->AddUses(1);
    Arena moved(std::move(arena));
    EXPECT_TRUE(arena.main_blocks().empty());
    EXPECT_EQ(memory_.live(), 3u);
  }
  EXPECT_EQ(memory_.live(), 0u);
  EXPECT_EQ(memory_.bad_frees(), 0u);
}

TEST_F(ArenaTest, PtrDropsItsUseOrFreesItsHeapMemory) {
  ArenaBlock* block = Utp3::NewBlock(64);
  block->AddUses(2);
  {
    Arena::Ptr ptr(block->data, block, SpanOwnership::kNotOwned);
    Arena::Ptr moved(std::move(ptr));
    EXPECT_EQ(ptr.data(), nullptr);
    EXPECT_EQ(ptr.block(), nullptr);
    EXPECT_EQ(moved.block(), block);
    EXPECT_EQ(block->uses.load(), 2u);
  }
  EXPECT_EQ(block->uses.load(), 1u);

  Arena::Ptr assigned(block->data + 8, block, SpanOwnership::kNotOwned);
  assigned = Arena::Ptr(new uint8_t[16], nullptr, SpanOwnership::kOwnedHeap);  // drops the block's use
  EXPECT_EQ(block->uses.load(), 0u);
  assigned.Reset();  // frees the heap bytes (the leak checker would see them otherwise)
  assigned.Reset();

  uint8_t borrowed[4] = {1, 2, 3, 4};
  { Arena::Ptr not_owned(borrowed, nullptr, SpanOwnership::kNotOwned); }
  EXPECT_EQ(borrowed[3], 4);
  Utp3::FreeBlock(block);
}

}  // namespace

}  // namespace zuza
