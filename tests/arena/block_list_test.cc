#include "arena/block_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "arena/arena_block.h"
#include "arena/recording_mem_alloc.h"

namespace zuza {

namespace {

using Utp3::ArenaBlock;
using Utp3::BlockList;

std::vector<uint64_t> SizesOf(const BlockList& list) {
  std::vector<uint64_t> sizes;
  for (const ArenaBlock* block : list.blocks()) sizes.push_back(block->size);
  return sizes;
}

class BlockListTest : public testing::Test {
 protected:
  // Blocks of the given sizes, in that insertion order.
  void Fill(const std::vector<uint64_t>& sizes) {
    for (uint64_t size : sizes) list_.Insert(Utp3::NewBlock(size));
  }
  ArenaBlock* At(size_t index) const { return list_.blocks().at(index); }

  RecordingMemAlloc memory_;
  BlockList list_{"test"};
};

TEST_F(BlockListTest, BlockHeaderAndPayloadFitTheAllocation) {
  for (uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{4096}, uint64_t{1048576}}) {
    ArenaBlock* block = Utp3::NewBlock(size);
    auto base = reinterpret_cast<uintptr_t>(block);
    auto data = reinterpret_cast<uintptr_t>(block->data);
    EXPECT_EQ(block->base, static_cast<void*>(block));
    EXPECT_EQ(memory_.SizeOf(block), size + 80);
    EXPECT_EQ(data % 16, 0u);
    EXPECT_GE(data, base + 48);
    EXPECT_LT(data, base + 48 + 16);
    EXPECT_LE(data + size, base + size + 80);
    EXPECT_EQ(block->size, size);
    EXPECT_EQ(block->owned, 1);
    EXPECT_EQ(block->uses.load(), 0u);
    Utp3::FreeBlock(block);
    EXPECT_FALSE(memory_.IsLive(block));
  }
  EXPECT_EQ(memory_.bad_frees(), 0u);
}

TEST_F(BlockListTest, BlockThatIsNotOwnedIsNotFreed) {
  ArenaBlock* block = Utp3::NewBlock(64);
  block->owned = 0;
  Utp3::FreeBlock(block);
  EXPECT_TRUE(memory_.IsLive(block));
  block->owned = 1;
  Utp3::FreeBlock(block);
  EXPECT_FALSE(memory_.IsLive(block));
}

TEST_F(BlockListTest, InsertKeepsSizeOrderNewBeforeEqual) {
  Fill({300, 100, 200, 100});
  EXPECT_EQ(SizesOf(list_), (std::vector<uint64_t>{100, 100, 200, 300}));
  ArenaBlock* equal = Utp3::NewBlock(200);
  list_.Insert(equal);
  EXPECT_EQ(At(2), equal);
}

TEST_F(BlockListTest, FindFreeStartsAtTheFirstLargeEnoughBlock) {
  Fill({100, 200, 300, 400});
  At(0)->uses = 0;  // idle but too small: never chosen for 150
  At(1)->uses = 1;
  EXPECT_EQ(list_.FindFree(150), At(2));
  EXPECT_EQ(list_.FindFree(200), At(2));
  At(2)->uses = 2;
  EXPECT_EQ(list_.FindFree(150), At(3));
  At(3)->uses = 1;
  EXPECT_EQ(list_.FindFree(150), nullptr);
  EXPECT_EQ(list_.FindFree(401), nullptr);
  EXPECT_EQ(list_.FindFree(1), At(0));
  for (ArenaBlock* block : list_.blocks()) block->uses = 0;
}

TEST_F(BlockListTest, GetFreeBlockReusesTheSmallestIdleBlockElseCallsTheSizeFunction) {
  int calls = 0;
  Utp3::SizeFunction size_function = [&calls] {
    ++calls;
    return uint64_t{250};
  };
  Fill({100, 300});
  At(0)->uses = 1;
  EXPECT_EQ(list_.GetFreeBlock(size_function), At(1));  // any size will do
  EXPECT_EQ(calls, 0);

  At(1)->uses = 1;
  ArenaBlock* made = list_.GetFreeBlock(size_function);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(made->size, 250u);
  EXPECT_EQ(made->uses.load(), 0u);
  EXPECT_EQ(SizesOf(list_), (std::vector<uint64_t>{100, 250, 300}));
  EXPECT_EQ(At(1), made);

  made->uses = 1;
  EXPECT_THROW(list_.GetFreeBlock(Utp3::SizeFunction()), std::bad_function_call);
  At(0)->uses = 0;
  EXPECT_EQ(list_.GetFreeBlock(Utp3::SizeFunction()), At(0));
  for (ArenaBlock* block : list_.blocks()) block->uses = 0;
}

TEST_F(BlockListTest, AllocBySizeReusesAnIdleLargeEnoughBlockElseMakesOneOfExactlyTheSize) {
  Fill({100, 1000});
  BlockList::Allocation reused = list_.AllocBySize(500);
  EXPECT_FALSE(reused.is_new);
  EXPECT_EQ(reused.block, At(1));

  reused.block->uses = 1;
  BlockList::Allocation made = list_.AllocBySize(500);
  EXPECT_TRUE(made.is_new);
  EXPECT_EQ(made.block->size, 500u);
  EXPECT_EQ(SizesOf(list_), (std::vector<uint64_t>{100, 500, 1000}));
  reused.block->uses = 0;
}

TEST_F(BlockListTest, FreeUnusedFreesIdleBlocksAndKeepsTheOrderOfTheRest) {
  Fill({100, 200, 300, 400, 500});
  std::vector<ArenaBlock*> before = list_.blocks();
  before[1]->uses = 1;
  before[3]->uses = 3;
  list_.FreeUnused();
  EXPECT_EQ(list_.blocks(), (std::vector<ArenaBlock*>{before[1], before[3]}));
  EXPECT_EQ(memory_.live(), 2u);
  for (size_t i : {0, 2, 4}) EXPECT_FALSE(memory_.IsLive(before[i]));

  list_.FreeAll();  // in use or not
  EXPECT_TRUE(list_.empty());
  EXPECT_EQ(memory_.live(), 0u);
  EXPECT_EQ(memory_.bad_frees(), 0u);
}

TEST_F(BlockListTest, UsedRatioWeighsBlocksBySize) {
  EXPECT_EQ(list_.UsedRatio(), 0.0);
  Fill({1 << 20, 3 << 20});
  At(0)->uses = 1;
  EXPECT_DOUBLE_EQ(list_.UsedRatio(), 0.25);
  At(1)->uses = 5;
  EXPECT_DOUBLE_EQ(list_.UsedRatio(), 1.0);
  At(0)->uses = 0;
  At(1)->uses = 0;
  EXPECT_DOUBLE_EQ(list_.UsedRatio(), 0.0);
}

TEST_F(BlockListTest, DestroyingAListFreesItsBlocks) {
  {
    BlockList list("scoped");
    list.Insert(Utp3::NewBlock(10));
    BlockList moved(std::move(list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(moved.name(), "scoped");
    EXPECT_EQ(memory_.live(), 1u);
  }
  EXPECT_EQ(memory_.live(), 0u);
}

TEST_F(BlockListTest, WaitAllFreeFreesBlocksAsTheyFallIdle) {
  Fill({100, 200});
  ArenaBlock* held = At(1);
  held->uses = 2;
  int pauses = 0;
  list_.WaitAllFree([&] {
    // Spans are dropped elsewhere while the owner waits.
    ++pauses;
    held->DropUse();
  });
  EXPECT_EQ(pauses, 2);
  EXPECT_TRUE(list_.empty());
  EXPECT_EQ(memory_.live(), 0u);
}

TEST_F(BlockListTest, WaitAllFreeReturnsWithoutPauseWhenAllAreIdle) {
  Fill({100});
  int pauses = 0;
  list_.WaitAllFree([&] { ++pauses; });
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(memory_.live(), 0u);
}

TEST_F(BlockListTest, WaitAllFreeGivesUpAfterItsPausesAndKeepsReferencedBlocks) {
  Fill({100, 200});
  ArenaBlock* referenced = At(0);
  referenced->uses = 1;
  int pauses = 0;
  list_.WaitAllFree([&] { ++pauses; });
  EXPECT_EQ(pauses, BlockList::kWaitPauses);
  EXPECT_EQ(pauses, 300);
  EXPECT_TRUE(list_.empty());
  // The span still points into it: the block stays allocated and usable.
  EXPECT_TRUE(memory_.IsLive(referenced));
  EXPECT_EQ(memory_.live(), 1u);
  referenced->data[0] = 1;
  referenced->DropUse();
}

}  // namespace

}  // namespace zuza
