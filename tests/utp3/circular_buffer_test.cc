#include "utp3/circular_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "arena/arena.h"
#include "arena/arena_block.h"
#include "arena/span_alloc.h"
#include "utp3/ring_test_packet.h"

namespace zuza {

namespace Utp3 {

namespace {

// The live span uses of the allocator's blocks, the current block's own use
// left out. Makes the uses exact first, which frees the idle blocks.
uint64_t SpanUses(SpanAlloc& spans) {
  spans.Trim();
  uint64_t uses = 0;
  for (const ArenaBlock* block : spans.blocks().blocks())
    uses += block->uses.load() - (block == spans.current_block() ? 1 : 0);
  return uses;
}

RingTestPacket HeapPacket(uint64_t number) {
  return RingTestPacket{Arena::Ptr(new uint8_t[8](), nullptr, SpanOwnership::kOwnedHeap), number, {0, 0}};
}

void AppendPackets(TestRing& ring, SpanAlloc& spans, uint64_t& next, uint64_t count) {
  TestRing::Writer writer(ring);
  for (uint64_t i = 0; i < count; ++i) ASSERT_TRUE(writer.Append(MakeRingTestPacket(spans, next++)));
}

// Consumes every item; returns their numbers (kNoBuffer for a slot without
// one) and checks each span against its record.
constexpr uint64_t kNoBuffer = ~uint64_t{0};
std::vector<uint64_t> TakeAll(TestRing& ring) {
  std::vector<uint64_t> numbers;
  ring.ConsumeFront(
      [&numbers](TestRing::Item& item) {
        if (item.record.buffer.data() == nullptr) {
          numbers.push_back(kNoBuffer);
        } else {
          EXPECT_EQ(SpanNumber(item.record), item.record.number);
          numbers.push_back(item.record.number);
        }
        return true;
      },
      ~uint64_t{0});
  return numbers;
}

std::vector<uint64_t> Range(uint64_t first, uint64_t count) {
  std::vector<uint64_t> numbers;
  for (uint64_t i = 0; i < count; ++i) numbers.push_back(first + i);
  return numbers;
}

struct GrowthCase {
  const char* name;
  uint64_t capacity;
  uint64_t maximum;
  // Appended and consumed before: the head starts there.
  uint64_t consumed;
  // Appended before the transaction and still in the ring.
  uint64_t kept;
  // Tried one at a time in one transaction.
  uint64_t appends;
  uint64_t accepted;
  uint64_t capacity_after;
};

TEST(Utp3CircularBufferTest, AppendsGrowByDoublingUpToTheMaximumAndKeepTheOrder) {
  const GrowthCase cases[] = {
      {"a ring of 100 slots holds 99", 100, 400, 0, 0, 99, 99, 100},
      {"the 100th item grows it to 200", 100, 400, 0, 0, 100, 100, 200},
      {"a maximum equal to the capacity refuses the 100th", 100, 100, 0, 0, 100, 99, 100},
      {"growth across the wrap keeps the order", 8, 64, 5, 4, 20, 20, 32},
      {"growth stops at the maximum", 8, 12, 3, 2, 12, 9, 12},
      {"a ring of no slots refuses", 0, 10, 0, 0, 1, 0, 0},
  };
  for (const GrowthCase& c : cases) {
    SCOPED_TRACE(c.name);
    SpanAlloc spans = SpanAlloc::InitFixed("ring test", 256);
    {
      TestRing ring(c.capacity, c.maximum);
      uint64_t next = 0;
      AppendPackets(ring, spans, next, c.consumed);
      EXPECT_EQ(TakeAll(ring), Range(0, c.consumed));
      AppendPackets(ring, spans, next, c.kept);
      const uint64_t first_kept = next - c.kept;
      // Its uses exact: the refused packets below drop theirs.
      SpanUses(spans);

      TestRing::Writer writer(ring);
      uint64_t accepted = 0;
      for (uint64_t i = 0; i < c.appends; ++i) {
        if (!writer.Reserve(writer.tail() + 1)) {
          const uint64_t tail = writer.tail();
          EXPECT_FALSE(writer.Append(HeapPacket(next)));
          EXPECT_EQ(writer.tail(), tail);
          continue;
        }
        EXPECT_TRUE(writer.Append(MakeRingTestPacket(spans, next++)));
        ++accepted;
      }
      EXPECT_EQ(accepted, c.accepted);
      EXPECT_EQ(writer.capacity(), c.capacity_after);
      {
        // A reader changes the published items in place while the grown
        // array waits for the commit: the commit takes the changes over.
        TestRing::Reader reader(ring);
        ASSERT_EQ(reader.size(), c.kept);
        EXPECT_EQ(reader.capacity(), c.capacity);
        for (uint64_t i = 0; i < reader.size(); ++i) reader[i].record.seen[0] = 1;
      }
      writer.Commit();
      EXPECT_FALSE(writer.active());
      EXPECT_EQ(ring.capacity(), c.capacity_after);
      EXPECT_EQ(ring.last_index(), c.capacity_after == 0 ? 0 : c.capacity_after - 1);
      if (ring.array_block()) {
        EXPECT_EQ(ring.array_block()->uses.load(), 1u);
      }

      std::vector<uint64_t> numbers;
      const uint64_t first_new = first_kept + c.kept;
      ring.ConsumeFront(
          [&numbers, first_new](TestRing::Item& item) {
            EXPECT_EQ(SpanNumber(item.record), item.record.number);
            EXPECT_EQ(item.record.seen[0], item.record.number < first_new ? 1 : 0) << item.record.number;
            numbers.push_back(item.record.number);
            return true;
          },
          ~uint64_t{0});
      EXPECT_EQ(numbers, Range(first_kept, c.kept + c.accepted));
      EXPECT_EQ(SpanUses(spans), 0u);
    }
  }
}

TEST(Utp3CircularBufferTest, PlacingAtASlotGrowsEmptiesTheSkippedSlotsAndReplacesADuplicate) {
  SpanAlloc spans = SpanAlloc::InitFixed("ring test", 256);
  TestRing ring(8, 64);
  uint64_t next = 0;
  AppendPackets(ring, spans, next, 6);
  {
    TestRing::Writer writer(ring);
    const uint64_t head = writer.head();
    // Doubled twice at once: 30 items need 32 slots.
    ASSERT_TRUE(writer.Place(head + 29, MakeRingTestPacket(spans, 29)));
    EXPECT_EQ(writer.capacity(), 32u);
    EXPECT_EQ(writer.tail(), head + 30);
    // Below the published tail in a grown array: the published items from
    // there move over before the commit; the one at the slot is replaced.
    ASSERT_TRUE(writer.Place(head + 3, MakeRingTestPacket(spans, 103)));
    ASSERT_TRUE(writer.Place(head + 10, MakeRingTestPacket(spans, 10)));
    ASSERT_TRUE(writer.Place(head + 10, MakeRingTestPacket(spans, 110)));
    // 64 items would need 128 slots: refused, nothing changes.
    EXPECT_FALSE(writer.Place(head + 63, HeapPacket(63)));
    EXPECT_EQ(writer.tail(), head + 30);
    EXPECT_EQ(writer.capacity(), 32u);
  }
  std::vector<uint64_t> expected(30, kNoBuffer);
  for (uint64_t i = 0; i < 6; ++i) expected[i] = i;
  expected[3] = 103;
  expected[10] = 110;
  expected[29] = 29;
  EXPECT_EQ(TakeAll(ring), expected);
  EXPECT_EQ(SpanUses(spans), 0u);
}

struct ConsumeCase {
  const char* name;
  uint64_t max;
  // The call that returns false, counted from 1; 0 for none.
  uint64_t refused_call;
  uint64_t calls;
  uint64_t consumed;
};

TEST(Utp3CircularBufferTest, ConsumeFrontStopsAtTheMaximumTheFirstRefusalOrTheTailAndReleasesInRuns) {
  const ConsumeCase cases[] = {
      {"every item", 100, 0, 10, 10},
      {"up to the maximum", 6, 0, 6, 6},
      {"up to a refusal", 100, 3, 3, 2},
      {"a refusal as the last allowed call", 3, 3, 3, 2},
      {"no call allowed", 0, 0, 0, 0},
  };
  for (const ConsumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Four spans per block: the items' buffers lie in runs of four, and a
    // heap buffer ends the ring.
    SpanAlloc spans = SpanAlloc::InitFixed("ring runs", 32);
    std::vector<const ArenaBlock*> blocks;
    TestRing ring(16, 16);
    {
      TestRing::Writer writer(ring);
      for (uint64_t i = 0; i < 9; ++i) {
        RingTestPacket packet = MakeRingTestPacket(spans, i);
        if (blocks.empty() || blocks.back() != packet.buffer.block()) blocks.push_back(packet.buffer.block());
        ASSERT_TRUE(writer.Append(std::move(packet)));
      }
      ASSERT_TRUE(writer.Append(HeapPacket(9)));
    }
    ASSERT_EQ(blocks.size(), 3u);
    ASSERT_EQ(SpanUses(spans), 9u);

    uint64_t calls = 0;
    EXPECT_EQ(ring.ConsumeFront([&](TestRing::Item&) { return ++calls != c.refused_call; }, c.max), c.calls);
    // Before SpanUses, which frees the idle blocks.
    for (uint64_t b = 0; b < blocks.size(); ++b) {
      const uint64_t first = 4 * b;
      const uint64_t in_block = std::min<uint64_t>(4, 9 - first);
      const uint64_t taken = std::min(c.consumed > first ? c.consumed - first : 0, in_block);
      EXPECT_EQ(blocks[b]->uses.load() - (blocks[b] == spans.current_block() ? 1 : 0), in_block - taken)
          << "block " << b;
    }
    EXPECT_EQ(SpanUses(spans), 9 - std::min<uint64_t>(c.consumed, 9));
    {
      TestRing::Reader reader(ring);
      ASSERT_EQ(reader.size(), 10 - c.consumed);
      if (reader.size() != 0) {
        EXPECT_EQ(reader[0].record.number, c.consumed);
      }
    }
    ring.Clear();
    EXPECT_EQ(TestRing::Reader(ring).size(), 0u);
    EXPECT_EQ(SpanUses(spans), 0u);
  }
}

TEST(Utp3CircularBufferTest, DestroyingARingReleasesItsItemsAndArray) {
  SpanAlloc spans = SpanAlloc::InitFixed("ring test", 256);
  {
    TestRing ring(4, 1024);
    uint64_t next = 0;
    AppendPackets(ring, spans, next, 100);
    ring.ConsumeFront([](TestRing::Item&) { return true; }, 40);
    AppendPackets(ring, spans, next, 3);
    {
      // A transaction left open ends with its writer.
      TestRing::Writer writer(ring);
      ASSERT_TRUE(writer.Append(MakeRingTestPacket(spans, next++)));
    }
    EXPECT_EQ(TestRing::Reader(ring).size(), 64u);
    EXPECT_EQ(SpanUses(spans), 64u);
  }
  EXPECT_EQ(SpanUses(spans), 0u);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
