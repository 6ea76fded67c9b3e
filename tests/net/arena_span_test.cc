#include "net/arena_span.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "arena/arena_block.h"
#include "arena/recording_mem_alloc.h"
#include "net/arena_span_view.h"
#include "net/data_pipe_buffer_template.h"

namespace zuza {

namespace {

// A block with uses held by the test, freed at the end.
class SpanBlockTest : public testing::Test {
 protected:
  void SetUp() override {
    block_ = Utp3::NewBlock(1024);
    for (int i = 0; i < 1024; ++i) block_->data[i] = static_cast<uint8_t>(i);
  }
  void TearDown() override {
    EXPECT_EQ(block_->uses.load(), 0u);
    Utp3::FreeBlock(block_);
    EXPECT_EQ(memory_.live(), 0u);
  }
  // A span of n bytes at offset, holding a use of the block.
  ArenaSpan Slice(uint64_t offset, uint64_t n) {
    block_->AddUses(1);
    return ArenaSpan(block_->data + offset, block_, n);
  }
  uint64_t uses() const { return block_->uses.load(); }

  RecordingMemAlloc memory_;
  Utp3::ArenaBlock* block_ = nullptr;
};

TEST_F(SpanBlockTest, AnEmptySpanOwnsNothing) {
  ArenaSpan span;
  EXPECT_TRUE(span.empty());
  EXPECT_EQ(span.buffer(), nullptr);
  EXPECT_EQ(span.block(), nullptr);
  EXPECT_EQ(span.ownership(), SpanOwnership::kNotOwned);
  EXPECT_EQ(span.data(), nullptr);
  EXPECT_EQ(span.size(), 0u);
  span.Release();
  EXPECT_TRUE(span.MoveToByteVector().empty());
}

TEST_F(SpanBlockTest, MovingHandsTheUseOverAndReleasingTwiceReleasesOnce) {
  ArenaSpan other = Slice(0, 10);  // a second span keeps the count above 0
  ArenaSpan span = Slice(100, 10);
  EXPECT_EQ(uses(), 2u);
  ArenaSpan moved(std::move(span));
  EXPECT_TRUE(span.empty());
  EXPECT_EQ(moved.data(), block_->data + 100);
  ArenaSpan assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(uses(), 2u);

  assigned.Release();
  EXPECT_EQ(uses(), 1u);
  assigned.Release();
  EXPECT_EQ(uses(), 1u);
  assigned = Slice(0, 1);
  assigned = std::move(other);  // assignment releases what it held
  EXPECT_EQ(uses(), 1u);
}

TEST_F(SpanBlockTest, ConsumingKeepsTheAllocationForTheRelease) {
  ArenaSpan heap = ArenaSpan::NewHeap(8);
  memcpy(heap.data(), "abcdefgh", 8);
  uint8_t* start = heap.buffer();
  heap.Consume(3);
  EXPECT_EQ(heap.buffer(), start);
  EXPECT_EQ(heap.data(), start + 3);
  EXPECT_EQ(heap.ownership(), SpanOwnership::kOwnedHeap);
  // Freed from its start (the address checker would see a wrong free).
  EXPECT_EQ(heap.MoveToByteVector(), ByteVector("defgh", 5));
  EXPECT_TRUE(heap.empty());

  ArenaSpan slice = Slice(10, 20);
  slice.Consume(15);
  EXPECT_EQ(slice.block(), block_);
  EXPECT_EQ(slice.MoveToByteVector(), ByteVector(block_->data + 25, 5));
  EXPECT_EQ(uses(), 0u);

  uint8_t borrowed[3] = {7, 8, 9};
  ArenaSpan lent = ArenaSpan::Borrow(borrowed, 3);
  EXPECT_EQ(lent.ownership(), SpanOwnership::kNotOwned);
  EXPECT_EQ(lent.MoveToByteVector(), ByteVector(borrowed, 3));
}

TEST_F(SpanBlockTest, ViewsShareTheSpanUntilTheLastGoes) {
  ArenaSpanView first(Slice(0, 100));
  EXPECT_EQ(first.data(), block_->data);
  EXPECT_EQ(first.size(), 100u);
  {
    ArenaSpanView second = first;
    second.Consume(40);
    EXPECT_EQ(second.data(), block_->data + 40);
    EXPECT_EQ(first.size(), 100u);
    EXPECT_EQ(second.holder(), first.holder());
    first = ArenaSpanView();
    EXPECT_EQ(uses(), 1u);
  }
  EXPECT_EQ(uses(), 0u);
}

using ArenaSpanBuffer = DataPipeBufferTemplate<ArenaSpan, ArenaSpanView>;

TEST_F(SpanBlockTest, ReadsCrossSpansAndReleaseEachSpanOnceReadToItsEnd) {
  ArenaSpanBuffer incoming;
  incoming.Append(Slice(0, 10));
  incoming.Append(ArenaSpan());  // nothing in it: dropped when reached
  incoming.Append(Slice(100, 5));
  incoming.Append(Slice(200, 20));
  EXPECT_EQ(incoming.count(), 4u);
  EXPECT_EQ(incoming.bytes(), 35u);
  EXPECT_EQ(uses(), 3u);

  struct ReadCase {
    uint64_t n;
    bool copy;
    std::vector<uint8_t> expected;
    uint64_t count_after;
    uint64_t uses_after;
  };
  const ReadCase reads[] = {
      {4, true, {0, 1, 2, 3}, 4, 3},
      {6, false, {}, 2, 2},  // skips to the end of the first span exactly
      {7, true, {100, 101, 102, 103, 104, 200, 201}, 1, 1},
      {0, true, {}, 1, 1},
      {18, true, {}, 0, 0},
  };
  uint64_t bytes = 35;
  for (const ReadCase& step : reads) {
    SCOPED_TRACE(step.n);
    std::vector<uint8_t> out(step.n);
    incoming.Read(step.copy ? out.data() : nullptr, step.n);
    if (!step.expected.empty()) {
      EXPECT_EQ(out, step.expected);
    }
    bytes -= step.n;
    EXPECT_EQ(incoming.bytes(), bytes);
    EXPECT_EQ(incoming.count(), step.count_after);
    EXPECT_EQ(incoming.views().size(), step.count_after);
    EXPECT_EQ(uses(), step.uses_after);
  }
}

TEST_F(SpanBlockTest, DestroyingTheBufferReleasesItsSpans) {
  {
    ArenaSpanBuffer incoming;
    incoming.Append(Slice(0, 10));
    incoming.Append(ArenaSpan::NewHeap(10));
    incoming.Read(nullptr, 3);
  }
  EXPECT_EQ(uses(), 0u);
}

using SpanBlockDeathTest = SpanBlockTest;

TEST_F(SpanBlockTest, UnconsumeTakesBackOnlyTheBytesInFront) {
  ArenaSpan span = ArenaSpan::NewHeap(20);
  span.Consume(16);
  EXPECT_FALSE(span.Unconsume(17));
  EXPECT_EQ(span.size(), 4u);
  EXPECT_TRUE(span.Unconsume(10));
  EXPECT_EQ(span.data(), span.buffer() + 6);
  EXPECT_EQ(span.size(), 14u);
  EXPECT_TRUE(span.Unconsume(6));
  EXPECT_FALSE(span.Unconsume(1));
  ArenaSpan empty;
  EXPECT_FALSE(empty.Unconsume(0));
}

TEST_F(SpanBlockTest, ATruncatedViewKeepsItsStartAndShares) {
  ArenaSpanView view(ArenaSpan::NewHeap(10));
  ArenaSpanView front = view;
  front.Truncate(3);
  view.Consume(3);
  EXPECT_EQ(front.size(), 3u);
  EXPECT_EQ(front.data() + 3, view.data());
  EXPECT_EQ(view.size(), 7u);
  EXPECT_EQ(front.holder(), view.holder());
}

TEST_F(SpanBlockDeathTest, ReadingMoreThanHeldIsFatal) {
  ArenaSpanBuffer incoming;
  incoming.Append(Slice(0, 10));
  EXPECT_DEATH(incoming.Read(nullptr, 11), "assert failed .*data_pipe_buffer_template.h");
  ArenaSpan span = Slice(0, 4);
  EXPECT_DEATH(span.Consume(5), "assert failed .*arena_span.cc");
}

}  // namespace

}  // namespace zuza
