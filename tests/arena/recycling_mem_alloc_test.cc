#include "arena/recycling_mem_alloc.h"

#include <gtest/gtest.h>

#include "arena/arena.h"
#include "arena/arena_block.h"
#include "arena/recording_mem_alloc.h"

namespace zuza {

namespace {

using Utp3::RecyclingMemAlloc;

TEST(RecyclingMemAlloc, KeepsFreedBlocksForTheNextOfTheirSizeWithinItsBudget) {
  RecordingMemAlloc backing;
  {
    RecyclingMemAlloc recycling(backing, 3000);
    void* a = recycling.Allocate(1000);
    void* b = recycling.Allocate(1000);
    void* c = recycling.Allocate(500);
    EXPECT_EQ(backing.allocations(), 3u);

    recycling.Free(a, 1000);
    recycling.Free(c, 500);
    EXPECT_TRUE(backing.IsLive(a)) << "kept, not given back";
    EXPECT_EQ(recycling.kept_bytes(), 1500u);
    EXPECT_EQ(recycling.Allocate(1000), a);
    EXPECT_EQ(recycling.Allocate(500), c);
    EXPECT_EQ(backing.allocations(), 3u);

    recycling.Free(a, 1000);
    recycling.Free(b, 1000);
    recycling.Free(c, 500);
    void* d = recycling.Allocate(2000);
    EXPECT_EQ(backing.allocations(), 4u);
    recycling.Free(d, 2000);
    EXPECT_FALSE(backing.IsLive(a)) << "the oldest kept blocks make room";
    EXPECT_FALSE(backing.IsLive(b));
    EXPECT_TRUE(backing.IsLive(c));
    EXPECT_TRUE(backing.IsLive(d));
    EXPECT_EQ(recycling.kept_bytes(), 2500u);
    recycling.Free(nullptr, 1000);
  }
  EXPECT_EQ(backing.live(), 0u) << "what was kept goes back with the allocator";
  EXPECT_EQ(backing.bad_frees(), 0u);
}

// An arena frees an idle overflow block at its next allocation and makes a
// new one: through the recycling allocator that is the same memory again.
TEST(RecyclingMemAlloc, AnArenaGetsTheMemoryOfItsFreedOverflowBlockBack) {
  RecordingMemAlloc backing;
  {
    RecyclingMemAlloc recycling(backing, 4 << 20);
    Utp3::SetArenaMemAlloc(&recycling);
    {
      Utp3::Arena arena("recycled", 0, 0, {}, false);
      Utp3::ArenaBlock* first = arena.TrimAndAlloc(4096);
      first->AddUses(1);
      void* memory = first->base;
      Utp3::ArenaBlock* second = arena.TrimAndAlloc(4096);
      second->AddUses(1);
      EXPECT_NE(second->base, memory);
      first->DropUse();

      Utp3::ArenaBlock* third = arena.TrimAndAlloc(4096);
      EXPECT_EQ(third->base, memory);
      EXPECT_EQ(backing.allocations(), 2u) << "the freed block was kept and taken back";
      second->DropUse();
    }
    Utp3::SetArenaMemAlloc(&backing);
  }
  EXPECT_EQ(backing.live(), 0u);
  EXPECT_EQ(backing.bad_frees(), 0u);
}

}  // namespace

}  // namespace zuza
