#include "arena/span_alloc.h"

#include <gtest/gtest.h>

#include <vector>

#include "arena/arena_block.h"
#include "arena/recording_mem_alloc.h"

namespace zuza {

namespace {

using Utp3::ArenaBlock;
using Utp3::SpanAlloc;

std::vector<uint64_t> Calls(const Utp3::SizeFunction& size_function, int count) {
  std::vector<uint64_t> sizes;
  for (int i = 0; i < count; ++i) sizes.push_back(size_function());
  return sizes;
}

TEST(SpanAllocSizes, FunctionsGiveTheirSequences) {
  struct Case {
    const char* name;
    Utp3::SizeFunction function;
    std::vector<uint64_t> sizes;
  };
  const Case cases[] = {
      {"tunnel growth",
       SpanAlloc::ExpSizeFunc(1024, 10485760, 10),
       {10240, 102400, 1024000, 10240000, 10485760, 10485760, 10485760}},
      {"start at the cap", SpanAlloc::ExpSizeFunc(4096, 4096, 2), {4096, 4096}},
      {"near the top of the range",
       SpanAlloc::ExpSizeFunc(uint64_t{1} << 62, ~uint64_t{0}, 8),
       {~uint64_t{0}, ~uint64_t{0}}},
      {"one megabyte", SpanAlloc::Make1MBAllocFunc(), {1048576, 1048576, 1048576}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Calls(c.function, static_cast<int>(c.sizes.size())), c.sizes);
  }
  // Each function has its own state.
  Utp3::SizeFunction a = SpanAlloc::ExpSizeFunc(1, 1000, 10);
  Utp3::SizeFunction b = SpanAlloc::ExpSizeFunc(1, 1000, 10);
  a();
  EXPECT_EQ(b(), 10u);
  EXPECT_EQ(a(), 100u);
}

class SpanAllocTest : public testing::Test {
 protected:
  RecordingMemAlloc memory_;
};

TEST_F(SpanAllocTest, ConsecutiveSpansShareABlockAndCountOnlyWhenItChanges) {
  SpanAlloc alloc = SpanAlloc::InitFixed("SocketServicePkts", 1000);
  EXPECT_EQ(alloc.element_size(), 1u);
  std::vector<SpanAlloc::Span> spans;
  for (int i = 0; i < 4; ++i) spans.push_back(alloc.Alloc(250));
  ArenaBlock* first = spans[0].block;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(spans[i].block, first);
    EXPECT_EQ(spans[i].data, first->data + 250 * i);
  }
  // Only the current-block use so far: the four span uses are pending.
  EXPECT_EQ(first->uses.load(), 1u);

  SpanAlloc::Span next = alloc.Alloc(1);
  EXPECT_NE(next.block, first);
  EXPECT_EQ(next.block->size, 1000u);
  EXPECT_EQ(next.data, next.block->data);
  EXPECT_EQ(first->uses.load(), 4u);  // exact now: the writer left it
  EXPECT_EQ(next.block->uses.load(), 1u);
  EXPECT_EQ(alloc.current_block(), next.block);

  for (SpanAlloc::Span& span : spans) span.block->DropUse();
  EXPECT_TRUE(first->IsIdle());
  next.block->DropUse();
}

TEST_F(SpanAllocTest, ALargeRequestGetsABlockOfItsOwnSize) {
  SpanAlloc alloc("tunnel", 1, SpanAlloc::ExpSizeFunc(1024, 10485760, 10));
  SpanAlloc::Span large = alloc.Alloc(50000);
  EXPECT_EQ(large.block->size, 50000u);
  EXPECT_EQ(large.data, large.block->data);
  EXPECT_EQ(large.block->uses.load(), 1u);
  EXPECT_EQ(alloc.current_block(), nullptr);
  EXPECT_EQ(alloc.last_size(), 50000u);

  // The next small request writes into a block of the function's size.
  SpanAlloc::Span small = alloc.Alloc(10);
  EXPECT_NE(small.block, large.block);
  EXPECT_EQ(small.block->size, 10240u);
  EXPECT_EQ(alloc.current_block(), small.block);
  SpanAlloc::Span more = alloc.Alloc(10);
  EXPECT_EQ(more.data, small.data + 10);

  large.block->DropUse();
  alloc.Clear();
  EXPECT_EQ(memory_.live(), 0u);
}

TEST_F(SpanAllocTest, ABlockWhoseSpansAreAllDroppedIsReusedInsteadOfAllocating) {
  SpanAlloc alloc = SpanAlloc::InitFixed("HttpClientConnection", 100);
  SpanAlloc::Span a = alloc.Alloc(60);
  SpanAlloc::Span b = alloc.Alloc(60);  // block change: a's block is counted
  ASSERT_NE(a.block, b.block);
  a.block->DropUse();
  EXPECT_TRUE(a.block->IsIdle());
  EXPECT_EQ(memory_.allocations(), 2u);

  SpanAlloc::Span c = alloc.Alloc(60);
  EXPECT_EQ(c.block, a.block);
  EXPECT_EQ(c.data, a.block->data);
  EXPECT_EQ(memory_.allocations(), 2u);

  // The current block is never idle, even when every span is dropped.
  SpanAlloc::Span d = alloc.Alloc(10);
  EXPECT_EQ(d.block, c.block);
  alloc.Alloc(50);  // change: c's block gets its two span uses
  c.block->DropUse();
  d.block->DropUse();
  b.block->DropUse();
  alloc.Clear();
  EXPECT_EQ(memory_.live(), 0u);
}

TEST_F(SpanAllocTest, SetSizeFunctionCountsPendingUsesAndFreesIdleBlocks) {
  SpanAlloc alloc = SpanAlloc::InitFixed("sizes", 100);
  SpanAlloc::Span old = alloc.Alloc(100);
  SpanAlloc::Span idle = alloc.Alloc(100);
  old.block->DropUse();
  SpanAlloc::Span current = alloc.Alloc(100);  // reuses old's block
  ASSERT_EQ(current.block, old.block);
  idle.block->DropUse();
  EXPECT_EQ(current.block->uses.load(), 1u);  // its span's use is pending

  alloc.SetSizeFunction([] { return uint64_t{500}; });
  EXPECT_EQ(current.block->uses.load(), 2u);
  EXPECT_FALSE(memory_.IsLive(idle.block));
  EXPECT_EQ(alloc.blocks().blocks().size(), 1u);

  SpanAlloc::Span next = alloc.Alloc(1);
  EXPECT_EQ(next.block->size, 500u);
  current.block->DropUse();
  next.block->DropUse();
}

TEST_F(SpanAllocTest, TrimFreesOnlyIdleBlocksAndKeepsTheSizeFunction) {
  SpanAlloc alloc("trim", 1, SpanAlloc::ExpSizeFunc(10, 1000, 10));
  SpanAlloc::Span first = alloc.Alloc(100);    // block of 100
  SpanAlloc::Span second = alloc.Alloc(1000);  // block of 1000
  SpanAlloc::Span held = alloc.Alloc(900);     // block of 1000, current
  SpanAlloc::Span pending = alloc.Alloc(50);   // same block, use pending
  ASSERT_NE(first.block, second.block);
  ASSERT_NE(second.block, held.block);
  ASSERT_EQ(held.block, pending.block);
  first.block->DropUse();
  alloc.Trim();
  EXPECT_FALSE(memory_.IsLive(first.block));
  EXPECT_TRUE(memory_.IsLive(second.block));
  EXPECT_EQ(held.block->uses.load(), 3u) << "the pending uses were counted";
  EXPECT_EQ(alloc.current_block(), held.block);
  EXPECT_EQ(alloc.Alloc(10).data, pending.data + 50) << "writing goes on in the current block";
  second.block->DropUse();
  held.block->DropUse();
  pending.block->DropUse();
  alloc.Clear();
  EXPECT_EQ(memory_.live(), 0u);
}

TEST_F(SpanAllocTest, ClearAndDestructionFreeEveryBlock) {
  {
    SpanAlloc alloc = SpanAlloc::InitFixed("scoped", 100);
    SpanAlloc::Span a = alloc.Alloc(100);
    alloc.Alloc(100).block->DropUse();
    a.block->DropUse();
    EXPECT_EQ(memory_.live(), 2u);
  }
  EXPECT_EQ(memory_.live(), 0u);

  SpanAlloc alloc = SpanAlloc::InitFixed("cleared", 100);
  alloc.Alloc(5).block->DropUse();
  alloc.Clear();
  EXPECT_TRUE(alloc.blocks().empty());
  EXPECT_EQ(alloc.current_block(), nullptr);
  EXPECT_EQ(memory_.live(), 0u);
  // Still usable afterwards.
  SpanAlloc::Span again = alloc.Alloc(5);
  EXPECT_EQ(again.block->size, 100u);
  again.block->DropUse();
  EXPECT_EQ(memory_.bad_frees(), 0u);
}

TEST_F(SpanAllocTest, CloseWaitsForLiveSpans) {
  SpanAlloc alloc = SpanAlloc::InitFixed("closing", 100);
  SpanAlloc::Span a = alloc.Alloc(10);
  SpanAlloc::Span b = alloc.Alloc(10);
  int pauses = 0;
  alloc.Close([&] {
    ++pauses;
    // The pending uses were counted before the wait: both spans hold one.
    EXPECT_EQ(a.block->uses.load(), 2u);
    a.block->DropUse();
    b.block->DropUse();
  });
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(memory_.live(), 0u);
}

}  // namespace

}  // namespace zuza
