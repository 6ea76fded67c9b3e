#include "net/arena_pipe_buffer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "arena/arena_block.h"
#include "arena/recording_mem_alloc.h"

namespace zuza {

namespace {

using Utp3::ArenaBlock;

constexpr uint64_t kBlockSize = 32768;

class ArenaPipeBufferTest : public testing::Test {
 protected:
  // One span per call: the flush in between ends joining.
  static void AppendSeparate(ArenaPipeBuffer& buffer, uint32_t number) {
    memcpy(buffer.Append(sizeof number), &number, sizeof number);
    buffer.IsEmpty();
  }
  static std::vector<uint32_t> Numbers(ArenaPipeBuffer& buffer) {
    std::vector<uint32_t> numbers;
    for (ArenaSpan& span : buffer) {
      uint32_t number;
      memcpy(&number, span.data(), sizeof number);
      numbers.push_back(number);
    }
    return numbers;
  }
  // Moves every span out of the buffer, as a layer passing them on does.
  static std::vector<ArenaSpan> TakeAll(ArenaPipeBuffer& buffer) {
    std::vector<ArenaSpan> taken;
    for (ArenaSpan& span : buffer) taken.push_back(std::move(span));
    buffer.Erase(taken.size());
    return taken;
  }
  static uint64_t UsesOf(const ArenaBlock* block) { return block->uses.load(); }

  RecordingMemAlloc memory_;
  ArenaPipeBuffer buffer_{"EHstorage", 2, kBlockSize};
};

TEST_F(ArenaPipeBufferTest, ConstructionWritesIntoAPreallocatedBlock) {
  EXPECT_EQ(buffer_.arena().main_blocks().blocks().size(), 2u);
  EXPECT_EQ(buffer_.arena().main_blocks().name(), "EHstorage");
  EXPECT_TRUE(buffer_.arena().overflow_enabled());
  ArenaBlock* current = buffer_.current_block();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->size, kBlockSize);
  EXPECT_EQ(UsesOf(current), 1u);
  EXPECT_TRUE(buffer_.IsEmpty());
  EXPECT_EQ(buffer_.Append(10), current->data);
}

TEST_F(ArenaPipeBufferTest, AdjacentAppendsBecomeOneSpanWithExactUsesAfterAFlush) {
  ArenaBlock* current = buffer_.current_block();
  uint8_t* first = buffer_.Append(100);
  memset(first, 'a', 100);
  uint8_t* second = buffer_.Append(100);
  memset(second, 'b', 100);
  EXPECT_EQ(second, first + 100);
  ASSERT_EQ(buffer_.SpanCount(), 1u);
  EXPECT_EQ(UsesOf(current), 1u);  // the span's use is still pending

  EXPECT_FALSE(buffer_.IsEmpty());
  EXPECT_EQ(UsesOf(current), 2u);  // the buffer's and the span's
  ArenaSpan& span = *buffer_.begin();
  EXPECT_EQ(span.size(), 200u);
  EXPECT_EQ(span.block(), current);
  EXPECT_EQ(span.ownership(), SpanOwnership::kNotOwned);
  ByteVector expected(200);
  memset(expected.data(), 'a', 100);
  memset(expected.data() + 100, 'b', 100);
  EXPECT_EQ(span.MoveToByteVector(), expected);
  EXPECT_EQ(UsesOf(current), 1u);
}

TEST_F(ArenaPipeBufferTest, EveryWayOutFlushesAndEndsJoining) {
  struct Case {
    const char* name;
    std::function<void(ArenaPipeBuffer&)> way_out;
  };
  const Case cases[] = {
      {"IsEmpty", [](ArenaPipeBuffer& b) { b.IsEmpty(); }},
      {"Trim", [](ArenaPipeBuffer& b) { b.Trim(); }},
      {"walk", [](ArenaPipeBuffer& b) { b.begin(); }},
      {"Erase none", [](ArenaPipeBuffer& b) { b.Erase(0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArenaPipeBuffer buffer("UDPStreamSocket/incoming", 2, kBlockSize);
    ArenaBlock* current = buffer.current_block();
    uint8_t* first = buffer.Append(100);
    c.way_out(buffer);
    EXPECT_EQ(UsesOf(current), 2u);
    EXPECT_EQ(buffer.Append(100), first + 100);
    EXPECT_EQ(buffer.SpanCount(), 2u);
    buffer.Clear();
    EXPECT_EQ(UsesOf(current), 1u);
  }
}

TEST_F(ArenaPipeBufferTest, LargeAppendsGetOverflowBlocks) {
  struct Case {
    uint64_t n;
    uint64_t block_size;
  };
  for (const Case& c : {Case{40000, 1048576}, Case{2000000, 2000000}, Case{kBlockSize + 1, 1048576}}) {
    SCOPED_TRACE(c.n);
    ArenaPipeBuffer buffer("EHstorage", 2, kBlockSize);
    ArenaBlock* primary = buffer.current_block();
    uint8_t* region = buffer.Append(c.n);
    memset(region, 1, c.n);
    ArenaBlock* overflow = buffer.current_block();
    EXPECT_NE(overflow, primary);
    EXPECT_EQ(overflow->size, c.block_size);
    EXPECT_EQ(region, overflow->data);
    EXPECT_EQ(UsesOf(primary), 0u);
    ASSERT_EQ(buffer.arena().overflow_blocks().blocks().size(), 1u);
    EXPECT_EQ(buffer.arena().overflow_blocks().blocks()[0], overflow);
    EXPECT_EQ(buffer.arena().main_blocks().blocks().size(), 2u);
  }
}

TEST_F(ArenaPipeBufferTest, ABlockFreedOfItsSpansIsWrittenAgainFromItsStart) {
  ArenaBlock* current = buffer_.current_block();
  uint8_t* first = buffer_.Append(30000);
  std::vector<ArenaSpan> sent = TakeAll(buffer_);
  sent.clear();  // the next layer is done with them
  EXPECT_EQ(UsesOf(current), 1u);
  EXPECT_EQ(buffer_.Append(5000), first);
  EXPECT_EQ(buffer_.current_block(), current);
  EXPECT_EQ(memory_.allocations(), 2u);
}

TEST_F(ArenaPipeBufferTest, PrimaryBlocksStillReferencedElsewhereLeadToAnOverflowBlock) {
  buffer_.Append(kBlockSize);
  ArenaBlock* first = buffer_.current_block();
  buffer_.Append(kBlockSize);
  ArenaBlock* second = buffer_.current_block();
  EXPECT_NE(second, first);
  std::vector<ArenaSpan> elsewhere = TakeAll(buffer_);
  EXPECT_EQ(UsesOf(first), 1u);

  buffer_.Append(1);
  ArenaBlock* overflow = buffer_.current_block();
  EXPECT_EQ(overflow->size, 1048576u);
  EXPECT_EQ(buffer_.arena().overflow_blocks().blocks().size(), 1u);
  EXPECT_EQ(UsesOf(second), 1u);  // only the span now

  // Dropped elsewhere: the primary blocks serve the next block change again.
  elsewhere.clear();
  buffer_.Append(1048576 - 1);
  buffer_.Append(100);
  EXPECT_TRUE(buffer_.current_block() == first || buffer_.current_block() == second);
}

TEST_F(ArenaPipeBufferTest, AfterTrimFreedThePrimaryBlocksAChangeGetsAnOverflowBlock) {
  buffer_.Append(40000);
  ArenaBlock* overflow = buffer_.current_block();
  buffer_.Trim();
  EXPECT_TRUE(buffer_.arena().main_blocks().empty());
  EXPECT_EQ(memory_.live(), 1u);
  EXPECT_TRUE(memory_.IsLive(overflow));  // written into: never idle

  buffer_.Append(1048576 - 40000 + 1);
  EXPECT_NE(buffer_.current_block(), overflow);
  EXPECT_EQ(buffer_.current_block()->size, 1048576u);
  EXPECT_TRUE(buffer_.arena().main_blocks().empty());
  EXPECT_EQ(buffer_.arena().overflow_blocks().blocks().size(), 2u);
}

TEST_F(ArenaPipeBufferTest, OverflowQueueTakesSpansUntilItIsEmptyAgain) {
  const uint32_t ring = ArenaPipeBuffer::kRingCapacity;
  EXPECT_EQ(ring, 330u);
  uint32_t next = 0;
  while (next < ring) AppendSeparate(buffer_, next++);
  EXPECT_EQ(buffer_.OverflowCount(), 0u);
  AppendSeparate(buffer_, next++);  // the 331st
  EXPECT_EQ(buffer_.OverflowCount(), 1u);

  buffer_.Erase(10);  // from the ring: it has room again
  AppendSeparate(buffer_, next++);
  EXPECT_EQ(buffer_.OverflowCount(), 2u);
  buffer_.Erase(ring - 10);
  EXPECT_EQ(buffer_.SpanCount(), 2u);
  AppendSeparate(buffer_, next++);
  EXPECT_EQ(buffer_.OverflowCount(), 3u);
  EXPECT_EQ(Numbers(buffer_), (std::vector<uint32_t>{330, 331, 332}));

  buffer_.Erase(2);
  EXPECT_EQ(buffer_.OverflowCount(), 1u);
  buffer_.Erase(1);
  AppendSeparate(buffer_, next++);
  EXPECT_EQ(buffer_.OverflowCount(), 0u);
  EXPECT_EQ(Numbers(buffer_), (std::vector<uint32_t>{333}));
}

TEST_F(ArenaPipeBufferTest, SlowPathCountsAppendsToTheOverflowQueueSinceTheLastTake) {
  EXPECT_FALSE(buffer_.HasSlowPathCount());
  for (uint32_t i = 0; i < ArenaPipeBuffer::kRingCapacity; ++i) AppendSeparate(buffer_, i);
  EXPECT_FALSE(buffer_.HasSlowPathCount());
  for (uint32_t i = 0; i < 3; ++i) AppendSeparate(buffer_, 1000 + i);
  // Two adjacent appends make one new span, counted once.
  memcpy(buffer_.Append(1), "x", 1);
  memcpy(buffer_.Append(1), "y", 1);
  EXPECT_TRUE(buffer_.HasSlowPathCount());
  EXPECT_EQ(buffer_.TakeSlowPathCount(), 4u);
  EXPECT_FALSE(buffer_.HasSlowPathCount());
  EXPECT_EQ(buffer_.TakeSlowPathCount(), 0u);
  buffer_.IsEmpty();
  AppendSeparate(buffer_, 2000);
  EXPECT_EQ(buffer_.TakeSlowPathCount(), 1u);
}

TEST_F(ArenaPipeBufferTest, SpansLeaveInTheOrderTheyCame) {
  for (uint32_t i = 0; i < 400; ++i) AppendSeparate(buffer_, i);
  std::vector<uint32_t> numbers = Numbers(buffer_);
  ASSERT_EQ(numbers.size(), 400u);
  for (uint32_t i = 0; i < 400; ++i) EXPECT_EQ(numbers[i], i);
  buffer_.Erase(335);  // through the ring into the overflow queue
  EXPECT_EQ(Numbers(buffer_).front(), 335u);
  EXPECT_EQ(buffer_.OverflowCount(), 65u);
  buffer_.Clear();
  EXPECT_TRUE(buffer_.IsEmpty());
}

TEST_F(ArenaPipeBufferTest, ASpanReleasedTwiceIsReleasedOnce) {
  ArenaBlock* current = buffer_.current_block();
  buffer_.Append(10);
  AppendSeparate(buffer_, 1);  // one span of 14 bytes
  AppendSeparate(buffer_, 2);
  std::vector<ArenaSpan> sent = TakeAll(buffer_);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(UsesOf(current), 3u);
  sent[0].Release();
  EXPECT_EQ(UsesOf(current), 2u);
  sent[0].Release();
  EXPECT_EQ(UsesOf(current), 2u);
  EXPECT_TRUE(sent[0].empty());
}

TEST_F(ArenaPipeBufferTest, DestructionReleasesSpansAndFreesTheBlocks) {
  {
    ArenaPipeBuffer buffer("EHstorage", 2, kBlockSize);
    buffer.Append(100);
    buffer.Append(50000);
    EXPECT_EQ(memory_.live(), 3u + 2u);  // with this fixture's buffer
  }
  EXPECT_EQ(memory_.live(), 2u);
  EXPECT_EQ(memory_.bad_frees(), 0u);
}

// A pause that lets the test act while the clean-up function waits.
class PauseGate {
 public:
  void Pause() {
    std::unique_lock lock(mutex_);
    ++pauses_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return opened_ >= pauses_; });
  }
  void WaitForPause(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pauses_ >= count; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    ++opened_;
    changed_.notify_all();
  }
  int pauses() {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int pauses_ = 0;
  int opened_ = 0;
};

TEST_F(ArenaPipeBufferTest, CleanupEmptiesTheBufferAndFreesTheBlocksOnceIdle) {
  buffer_.Append(100);
  buffer_.Append(50000);  // an overflow block
  std::vector<ArenaSpan> elsewhere = TakeAll(buffer_);
  ASSERT_EQ(elsewhere.size(), 2u);
  ArenaBlock* primary = elsewhere[0].block();
  ArenaBlock* overflow = elsewhere[1].block();
  buffer_.Append(10);  // pending at the hand-over
  buffer_.Append(10);
  EXPECT_EQ(memory_.live(), 3u);

  PauseGate gate;
  std::function<void()> cleanup = buffer_.ToCleanup([&gate] { gate.Pause(); });
  EXPECT_TRUE(buffer_.IsEmpty());
  EXPECT_EQ(buffer_.SpanCount(), 0u);
  EXPECT_EQ(buffer_.current_block(), nullptr);
  EXPECT_TRUE(buffer_.arena().main_blocks().empty());
  EXPECT_TRUE(buffer_.arena().overflow_blocks().empty());
  EXPECT_EQ(memory_.live(), 3u);

  std::thread cleaner(cleanup);
  gate.WaitForPause(1);
  // The idle primary block is gone; the referenced ones wait.
  EXPECT_EQ(memory_.live(), 2u);
  EXPECT_TRUE(memory_.IsLive(primary));
  elsewhere[0].Release();
  gate.Open();
  gate.WaitForPause(2);
  EXPECT_FALSE(memory_.IsLive(primary));
  EXPECT_TRUE(memory_.IsLive(overflow));
  elsewhere[1].Release();
  gate.Open();
  cleaner.join();
  EXPECT_EQ(gate.pauses(), 2);
  EXPECT_EQ(memory_.live(), 0u);
  EXPECT_EQ(memory_.bad_frees(), 0u);

  // The emptied buffer still works, from overflow blocks.
  buffer_.Append(10);
  EXPECT_EQ(buffer_.current_block()->size, 1048576u);
}

TEST_F(ArenaPipeBufferTest, CleanupKeepsBlocksStillReferencedWhenItGivesUp) {
  buffer_.Append(100);
  std::vector<ArenaSpan> elsewhere = TakeAll(buffer_);
  ArenaBlock* referenced = elsewhere[0].block();
  int pauses = 0;
  std::function<void()> cleanup = buffer_.ToCleanup([&pauses] { ++pauses; });
  cleanup();
  cleanup();  // a second run finds nothing to do
  EXPECT_EQ(pauses, 300);
  // Not freed under the live span, which still reads and writes it.
  EXPECT_EQ(memory_.live(), 1u);
  EXPECT_TRUE(memory_.IsLive(referenced));
  memset(elsewhere[0].data(), 0, elsewhere[0].size());
  elsewhere.clear();
}

using ArenaPipeBufferDeathTest = ArenaPipeBufferTest;

TEST_F(ArenaPipeBufferDeathTest, ErasingMoreSpansThanHeldIsFatal) {
  AppendSeparate(buffer_, 1);
  EXPECT_DEATH(buffer_.Erase(2), "assert failed .*arena_pipe_buffer.cc");
}

}  // namespace

}  // namespace zuza
