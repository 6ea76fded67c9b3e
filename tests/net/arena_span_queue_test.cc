#include "net/arena_span_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "arena/arena_block.h"
#include "arena/span_alloc.h"
#include "base/bytevector.h"
#include "net/arena_pipe_buffer.h"
#include "support/background_program.h"

namespace zuza {

// The queue's producer-side state, for checks the public operations do not
// answer: how large the ring is and whether a push waits to install a ring.
class ArenaSpanQueueProbe {
 public:
  static uint64_t Capacity(const ArenaSpanQueue& queue) { return queue.capacity_; }
  static uint64_t OverflowCount(const ArenaSpanQueue& queue) { return queue.overflow_count_.load(); }
  static bool ProducerWaitsForReaders(const ArenaSpanQueue& queue) { return queue.lock_.writer.load() != 0; }
  static uint64_t RingUses(const ArenaSpanQueue& queue) { return queue.ring_.block->uses.load(); }
};

// A namespace of its own: the helpers' plain names stay clear of other test
// files compiled in the same unity batch.
namespace span_queue_test {
namespace {

using Probe = ArenaSpanQueueProbe;

// Span n holds SpanSize(n) bytes: its number, then bytes derived from it.
uint64_t SpanSize(uint64_t n) {
  return sizeof(uint64_t) + n % 23;
}

void FillSpan(uint8_t* bytes, uint64_t n) {
  std::memcpy(bytes, &n, sizeof n);
  for (uint64_t i = sizeof n; i < SpanSize(n); ++i) bytes[i] = static_cast<uint8_t>(n * 31 + i);
}

// The span's number when its size and bytes are those of that number.
std::optional<uint64_t> NumberOf(const uint8_t* bytes, uint64_t size) {
  uint64_t n = 0;
  if (size < sizeof n) return std::nullopt;
  std::memcpy(&n, bytes, sizeof n);
  if (size != SpanSize(n)) return std::nullopt;
  for (uint64_t i = sizeof n; i < size; ++i) {
    if (bytes[i] != static_cast<uint8_t>(n * 31 + i)) return std::nullopt;
  }
  return n;
}

// Numbered spans cut from arena blocks, each span holding a use of its block.
class NumberedSpans {
 public:
  NumberedSpans() : alloc_(Utp3::SpanAlloc::InitFixed("numbered spans", 65536)) {}
  ~NumberedSpans() { alloc_.Clear(); }

  ArenaSpan Make(uint64_t n) {
    const Utp3::SpanAlloc::Span cut = alloc_.Alloc(SpanSize(n));
    FillSpan(cut.data, n);
    return ArenaSpan(cut.data, cut.block, SpanSize(n));
  }
  std::vector<ArenaSpan> MakeRange(uint64_t first, uint64_t count) {
    std::vector<ArenaSpan> spans;
    for (uint64_t n = first; n < first + count; ++n) spans.push_back(Make(n));
    return spans;
  }

  // Once every span is released: the blocks' use counts made exact, every
  // block is idle but the current one, which holds the allocator's own use.
  testing::AssertionResult AllIdle() {
    alloc_.SetSizeFunction([] { return uint64_t{65536}; });
    for (Utp3::ArenaBlock* block : alloc_.blocks().blocks()) {
      const uint64_t expected = block == alloc_.current_block() ? 1 : 0;
      if (block->uses.load() != expected) {
        return testing::AssertionFailure() << "a block has " << block->uses.load() << " uses";
      }
    }
    return testing::AssertionSuccess();
  }

 private:
  Utp3::SpanAlloc alloc_;
};

// Appends numbered spans [first, first + count) to the buffer, each its own
// span: the flush of IsEmpty keeps the next append from joining it. The last
// one's block use is left pending.
void AppendNumbered(ArenaPipeBuffer& buffer, uint64_t first, uint64_t count) {
  for (uint64_t n = first; n < first + count; ++n) {
    buffer.IsEmpty();
    FillSpan(buffer.Append(SpanSize(n)), n);
  }
}

// After every span the buffer gave away was released and its uses flushed:
// only the block it writes into is in use, by the buffer's own hold.
testing::AssertionResult OnlyTheWriteBlockInUse(ArenaPipeBuffer& buffer) {
  buffer.IsEmpty();
  for (const Utp3::BlockList* list : {&buffer.arena().main_blocks(), &buffer.arena().overflow_blocks()}) {
    for (Utp3::ArenaBlock* block : list->blocks()) {
      const uint64_t expected = block == buffer.current_block() ? 1 : 0;
      if (block->uses.load() != expected) {
        return testing::AssertionFailure()
               << "a block of " << block->size << " bytes has " << block->uses.load() << " uses";
      }
    }
  }
  return testing::AssertionSuccess();
}

// Everything a reader sees, taken and released: the numbers in order, or
// 0xffffffff for a span whose bytes are not those of its number.
std::vector<uint64_t> ReadAll(ArenaSpanQueue& queue) {
  std::vector<uint64_t> numbers;
  ArenaSpanQueue::Reader reader(queue);
  while (reader.HasMore()) {
    ArenaSpan span = reader.Take();
    numbers.push_back(NumberOf(span.data(), span.size()).value_or(0xffffffff));
    reader.Next();
  }
  reader.Finish();
  return numbers;
}

std::vector<uint64_t> Sequence(uint64_t first, uint64_t count) {
  std::vector<uint64_t> numbers(count);
  for (uint64_t i = 0; i < count; ++i) numbers[i] = first + i;
  return numbers;
}

TEST(ArenaSpanQueueTest, RingDoublesUpToItsMaximumAndTheSpanPastTheLimitOverflows) {
  NumberedSpans spans;
  ASSERT_EQ(GetPipeQueueSize(), 1024u);
  ArenaSpanQueue queue(GetPipeQueueSize() / 10, GetPipeQueueSize());
  EXPECT_EQ(Probe::Capacity(queue), 102u);
  // (spans pushed, capacity afterwards) where the capacity changed.
  std::vector<std::pair<uint64_t, uint64_t>> growth;
  uint64_t capacity = Probe::Capacity(queue);
  for (uint64_t n = 0; n < 1023; ++n) {
    queue.Push(spans.Make(n));
    if (Probe::Capacity(queue) != capacity) {
      capacity = Probe::Capacity(queue);
      growth.emplace_back(n + 1, capacity);
    }
  }
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {
      {102, 204}, {204, 408}, {408, 816}, {816, 1024}};
  EXPECT_EQ(growth, expected);
  EXPECT_EQ(Probe::OverflowCount(queue), 0u);
  EXPECT_FALSE(queue.HasSlowPathCount());

  queue.Push(spans.Make(1023));
  EXPECT_EQ(Probe::Capacity(queue), 1024u);
  EXPECT_EQ(Probe::OverflowCount(queue), 1u);
  EXPECT_EQ(queue.TakeSlowPathCount(), 1u);
  EXPECT_FALSE(queue.HasSlowPathCount());

  EXPECT_EQ(ReadAll(queue), Sequence(0, 1024));
  EXPECT_TRUE(queue.IsEmpty());
  // Every replaced ring was freed; the installed one holds the queue's use.
  EXPECT_EQ(Probe::RingUses(queue), 1u);
  EXPECT_TRUE(spans.AllIdle());
}

TEST(ArenaSpanQueueTest, OverflowTakesEveryPushUntilTheConsumerHasEmptiedIt) {
  NumberedSpans spans;
  ArenaSpanQueue queue(4, 4);
  for (uint64_t n = 0; n < 5; ++n) queue.Push(spans.Make(n));
  EXPECT_EQ(Probe::OverflowCount(queue), 2u);

  // The ring has room again, but 3 and 4 wait in the overflow vector.
  {
    ArenaSpanQueue::Reader reader(queue);
    for (uint64_t n = 0; n < 2; ++n) {
      EXPECT_EQ(NumberOf(reader.Take().data(), SpanSize(n)), n);
      reader.Next();
    }
  }
  queue.Push(spans.Make(5));
  EXPECT_EQ(Probe::OverflowCount(queue), 3u);

  // Taking only part of the overflow keeps it sticky.
  {
    ArenaSpanQueue::Reader reader(queue);
    for (int i = 0; i < 2; ++i) {
      reader.Take().Release();
      reader.Next();
    }
  }
  queue.Push(spans.Make(6));
  EXPECT_EQ(Probe::OverflowCount(queue), 3u);
  EXPECT_EQ(queue.TakeSlowPathCount(), 4u);

  EXPECT_EQ(ReadAll(queue), (std::vector<uint64_t>{4, 5, 6}));
  queue.Push(spans.Make(7));
  EXPECT_EQ(Probe::OverflowCount(queue), 0u);
  EXPECT_FALSE(queue.HasSlowPathCount());
  EXPECT_EQ(ReadAll(queue), (std::vector<uint64_t>{7}));
  EXPECT_TRUE(spans.AllIdle());
}

// A range pushed at once comes out in its order whether it went to the
// ring, grown rings, the overflow vector or all of them, also when the live
// spans wrap around the ring's end while it grows.
TEST(ArenaSpanQueueTest, OnePushKeepsItsOrderThroughGrowthAndOverflow) {
  struct Case {
    const char* name;
    uint64_t initial;
    uint64_t maximum;
    uint64_t consumed_before;  // pushed and read first, to move the head
    uint64_t left_before;      // pushed first and left in the ring
    uint64_t range;
    uint64_t capacity_after;
    uint64_t overflow_after;
    uint64_t slow_pushes;  // a push counts once, however many spans overflow
  };
  const Case cases[] = {
      {"ring only", 8, 8, 0, 0, 7, 8, 0, 0},
      {"ring then overflow", 4, 4, 0, 0, 10, 4, 7, 1},
      {"grows twice", 4, 16, 0, 0, 15, 16, 0, 0},
      {"grows twice then overflows", 4, 16, 0, 0, 20, 16, 5, 1},
      {"grows with live spans across the wrap", 8, 64, 6, 1, 30, 32, 0, 0},
      {"grows across the wrap, then overflows", 8, 16, 5, 2, 30, 16, 17, 1},
      {"overflow already holds spans", 4, 4, 0, 5, 3, 4, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NumberedSpans spans;
    ArenaSpanQueue queue(c.initial, c.maximum);
    uint64_t next = 0;
    for (; next < c.consumed_before; ++next) queue.Push(spans.Make(next));
    EXPECT_EQ(ReadAll(queue), Sequence(0, c.consumed_before));
    std::vector<ArenaSpan> left = spans.MakeRange(next, c.left_before);
    queue.Push(left);
    std::vector<ArenaSpan> range = spans.MakeRange(next + c.left_before, c.range);
    queue.Push(range);
    for (const ArenaSpan& moved : range) EXPECT_EQ(moved.size(), 0u);

    EXPECT_EQ(Probe::Capacity(queue), c.capacity_after);
    EXPECT_EQ(Probe::OverflowCount(queue), c.overflow_after);
    EXPECT_EQ(queue.TakeSlowPathCount(), c.slow_pushes);
    EXPECT_EQ(ReadAll(queue), Sequence(next, c.left_before + c.range));
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_TRUE(spans.AllIdle());
  }
}

// The producer grows the ring while a reader holds the old one: the reader
// keeps its snapshot, and the installed ring starts at the head the reader
// committed, counted across the old ring's wrap.
TEST(ArenaSpanQueueTest, AReaderBegunBeforeGrowthSeesTheOldRingAndTheNextOneTheNew) {
  NumberedSpans spans;
  ArenaSpanQueue queue(4, 64);
  std::vector<ArenaSpan> consumed = spans.MakeRange(0, 2);
  queue.Push(consumed);
  EXPECT_EQ(ReadAll(queue), Sequence(0, 2));
  // 2, 3 and 4 fill the ring, wrapping at its end.
  std::vector<ArenaSpan> filling = spans.MakeRange(2, 3);
  queue.Push(filling);
  ArenaSpan fifth = spans.Make(5);

  std::thread producer;
  {
    ArenaSpanQueue::Reader reader(queue);
    producer = std::thread([&] { queue.Push(std::move(fifth)); });
    ASSERT_TRUE(WaitUntil([&] { return Probe::ProducerWaitsForReaders(queue); }));
    std::vector<uint64_t> seen;
    while (reader.HasMore()) {
      ArenaSpan span = reader.Take();
      seen.push_back(NumberOf(span.data(), span.size()).value_or(0xffffffff));
      reader.Next();
    }
    EXPECT_EQ(seen, Sequence(2, 3));
    EXPECT_EQ(Probe::Capacity(queue), 4u);
    // The old ring is empty now, but 5 waits to be installed; asking does not
    // wait for the producer, which waits for this reader.
    reader.Commit();
    EXPECT_FALSE(queue.IsEmpty());
  }
  producer.join();
  EXPECT_EQ(Probe::Capacity(queue), 8u);
  EXPECT_EQ(ReadAll(queue), Sequence(5, 1));
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_TRUE(spans.AllIdle());
}

TEST(ArenaSpanQueueTest, PushAllMovesTheBufferSpansInOrderWithTheirUsesFlushed) {
  ArenaPipeBuffer buffer("EHstorage", 2, 32768);
  ArenaSpanQueue queue(102, 1024);
  // More than the buffer's ring holds, so its overflow queue is walked too.
  AppendNumbered(buffer, 0, 400);
  ASSERT_EQ(buffer.OverflowCount(), 70u);
  queue.PushAll(buffer);
  EXPECT_EQ(buffer.SpanCount(), 0u);
  EXPECT_TRUE(buffer.IsEmpty());

  // Handing over ends joining: the next append starts a span of its own.
  FillSpan(buffer.Append(SpanSize(400)), 400);
  AppendNumbered(buffer, 401, 1);
  queue.PushAll(buffer);
  EXPECT_EQ(ReadAll(queue), Sequence(0, 402));
  EXPECT_TRUE(OnlyTheWriteBlockInUse(buffer));
}

TEST(ArenaSpanQueueTest, ReaderConsumesWhatItStepsOverAndLeavesTheRest) {
  NumberedSpans spans;
  ArenaSpanQueue queue(4, 4);
  std::vector<ArenaSpan> six = spans.MakeRange(0, 6);
  queue.Push(six);  // 0-2 in the ring, 3-5 overflow
  {
    ArenaSpanQueue::Reader reader(queue);
    // A copy leaves the span in place.
    ByteVector copy = reader.CopyToByteVector();
    EXPECT_EQ(NumberOf(copy.data(), copy.size()), 0u);
    ArenaSpan first = reader.Take();
    EXPECT_EQ(NumberOf(first.data(), first.size()), 0u);
    EXPECT_EQ(reader.Take().size(), 0u) << "a span is taken once";
    EXPECT_TRUE(reader.CopyToByteVector().empty());
    reader.Next();
    reader.Next();  // 1 is released without being taken
    reader.Commit();
    EXPECT_FALSE(queue.IsEmpty());
    // On after a commit, into the overflow part.
    for (uint64_t n = 2; n < 4; ++n) {
      ArenaSpan span = reader.Take();
      EXPECT_EQ(NumberOf(span.data(), span.size()), n);
      reader.Next();
    }
    reader.Commit();
    ByteVector four = reader.CopyToByteVector();
    EXPECT_EQ(NumberOf(four.data(), four.size()), 4u);
    // Ends without Finish: 4 was only copied, so 4 and 5 stay.
  }
  EXPECT_EQ(Probe::OverflowCount(queue), 2u);
  EXPECT_EQ(ReadAll(queue), Sequence(4, 2));
  EXPECT_TRUE(spans.AllIdle());
}

TEST(ArenaSpanQueueTest, IsEmptyOnlyWhenRingAndOverflowAreCommittedEmpty) {
  NumberedSpans spans;
  ArenaSpanQueue queue(4, 4);
  EXPECT_TRUE(queue.IsEmpty());
  std::vector<ArenaSpan> five = spans.MakeRange(0, 5);
  queue.Push(five);
  EXPECT_FALSE(queue.IsEmpty());
  {
    ArenaSpanQueue::Reader reader(queue);
    while (reader.HasMore()) {
      reader.Take().Release();
      reader.Next();
    }
    EXPECT_FALSE(queue.IsEmpty()) << "taken but not committed";
    reader.Commit();
    EXPECT_TRUE(queue.IsEmpty());
  }
  EXPECT_TRUE(queue.IsEmpty());
}

TEST(ArenaSpanQueueTest, DrainAndTheDestructorReleaseEverySpan) {
  NumberedSpans spans;
  {
    ArenaSpanQueue queue(4, 8);
    queue.Drain();
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(Probe::Capacity(queue), 4u);
    EXPECT_FALSE(queue.HasSlowPathCount());

    std::vector<ArenaSpan> first = spans.MakeRange(0, 12);
    queue.Push(first);
    queue.Drain();
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(Probe::OverflowCount(queue), 0u);
    EXPECT_TRUE(spans.AllIdle());

    std::vector<ArenaSpan> left = spans.MakeRange(12, 12);
    queue.Push(left);
  }
  EXPECT_TRUE(spans.AllIdle());
}

// One producer thread pushes numbered spans one at a time, in ranges and
// from a pipe buffer while the consumer thread reads them. Three times the consumer stops at a gate
// until the producer has pushed a burst larger than the ring's maximum, so
// the ring grows to its maximum and the overflow vector fills and empties
// again under the race.
TEST(ArenaSpanQueueStressTest, ConsumerSeesEverySpanInOrderWithItsBytes) {
  constexpr uint64_t kSpans = 1000000;
  constexpr uint64_t kGates[] = {100000, 400000, 700000};
  constexpr uint64_t kBurst = 5000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  auto in_time = [&] { return std::chrono::steady_clock::now() < deadline; };

  NumberedSpans spans;
  ArenaPipeBuffer buffer("EHstorage", 2, 32768);
  ArenaSpanQueue queue(102, 1024);
  // The number of bursts the producer has pushed whole.
  std::atomic<uint64_t> bursts_pushed{0};
  std::atomic<bool> consumer_failed{false};

  uint64_t consumed = 0;
  uint64_t bytes = 0;
  std::string failure;
  std::thread consumer([&] {
    size_t gate = 0;
    while (consumed < kSpans && in_time()) {
      const uint64_t stop = gate < std::size(kGates) ? kGates[gate] : kSpans;
      {
        ArenaSpanQueue::Reader reader(queue);
        while (reader.HasMore() && consumed < stop) {
          ArenaSpan span = reader.Take();
          const std::optional<uint64_t> number = NumberOf(span.data(), span.size());
          if (number != consumed) {
            failure = "span " + std::to_string(consumed) + " came as " +
                      (number ? std::to_string(*number) : std::string("bytes of no number"));
            consumer_failed = true;
            return;
          }
          bytes += span.size();
          ++consumed;
          reader.Next();
        }
      }
      if (consumed == stop && gate < std::size(kGates)) {
        ++gate;
        while (bursts_pushed.load(std::memory_order_acquire) < gate && in_time()) std::this_thread::yield();
      } else {
        std::this_thread::yield();
      }
    }
  });

  uint64_t next = 0;
  size_t gate = 0;
  std::vector<ArenaSpan> range;
  for (uint64_t round = 0; next < kSpans && !consumer_failed && in_time(); ++round) {
    const uint64_t burst_end = gate < std::size(kGates) ? kGates[gate] + kBurst : kSpans;
    if (round % 3 == 0) {
      queue.Push(spans.Make(next++));
    } else if (round % 3 == 1) {
      const uint64_t count = std::min<uint64_t>(1 + round % 41, kSpans - next);
      range = spans.MakeRange(next, count);
      queue.Push(range);
      next += count;
    } else {
      const uint64_t count = std::min<uint64_t>(1 + round % 401, kSpans - next);
      AppendNumbered(buffer, next, count);
      queue.PushAll(buffer);
      next += count;
    }
    if (gate < std::size(kGates) && next >= burst_end) {
      ++gate;
      bursts_pushed.store(gate, std::memory_order_release);
    }
  }
  consumer.join();

  EXPECT_EQ(failure, "");
  EXPECT_EQ(consumed, kSpans);
  uint64_t expected_bytes = 0;
  for (uint64_t n = 0; n < kSpans; ++n) expected_bytes += SpanSize(n);
  EXPECT_EQ(bytes, expected_bytes);
  EXPECT_EQ(Probe::Capacity(queue), 1024u);
  EXPECT_GE(queue.TakeSlowPathCount(), std::size(kGates));
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_TRUE(spans.AllIdle());
  EXPECT_TRUE(OnlyTheWriteBlockInUse(buffer));
}

}  // namespace
}  // namespace span_queue_test

}  // namespace zuza
