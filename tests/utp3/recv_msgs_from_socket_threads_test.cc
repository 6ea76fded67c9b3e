#include "utp3/recv_msgs_from_socket_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "arena/arena.h"
#include "arena/arena_block.h"
#include "utp3/config.h"
#include "utp3/idle_waiter.h"
#include "utp3/receive_message_record.h"

namespace zuza {

namespace Utp3 {

namespace {

using WriteIterator = RecvMsgsFromSocketThreads::WriteIterator;

ContextConfig HandOverConfig(uint64_t threads = 2, uint64_t capacity = 1000, uint64_t factor = 7) {
  ContextConfig config;
  config.max_socket_threads = threads;
  config.max_recvmmsg_pkts_per_call = capacity;
  config.mmsg_buffer_factor = factor;
  config.max_packet_size_with_headers = 1472;
  return config;
}

// Reads n datagrams: each record gets its index as its first byte.
bool ReadInto(WriteIterator& writer, uint64_t n) {
  std::span<ReceiveMessageRecord> range = writer.Prepare();
  EXPECT_LE(n, range.size());
  for (uint64_t i = 0; i < n && i < range.size(); ++i) {
    range[i].data[0] = static_cast<uint8_t>(i);
    range[i].length = 1;
  }
  return writer.Commit(n);
}

TEST(RecvMsgsFromSocketThreadsTest, TakesAtMostTenSocketReadThreads) {
  RecvMsgsFromSocketThreads ten(HandOverConfig(10));
  EXPECT_EQ(ten.waiter().id(), -1);
  EXPECT_FALSE(ten.FindPublished(0).has_value());
  try {
    RecvMsgsFromSocketThreads eleven(HandOverConfig(11));
    FAIL() << "eleven socket-read threads were taken";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "RecvMsgsFromSocketThreads buffer overflow");
  }
}

TEST(RecvMsgsFromSocketThreadsTest, BatchesStartAtFactorTimesCapacitySquaredOverThousand) {
  struct Case {
    uint64_t capacity;
    uint64_t factor;
    size_t records;
  };
  for (const Case& c : {Case{1000, 7, 7000}, Case{100, 4, 40}, Case{333, 3, 332}, Case{10, 1, 0}}) {
    RecvMsgsFromSocketThreads hand_over(HandOverConfig(1, c.capacity, c.factor));
    WriteIterator writer(hand_over, 0);
    EXPECT_EQ(writer.current_batch().records.size(), c.records) << c.capacity << " x " << c.factor;
    EXPECT_EQ(writer.current_batch().count, 0u);
  }
}

TEST(RecvMsgsFromSocketThreadsTest, PrepareOffersDistinctPacketSizeSlicesForTheEstimatedFill) {
  RecvMsgsFromSocketThreads hand_over(HandOverConfig());
  WriteIterator writer(hand_over, 0);
  EXPECT_DOUBLE_EQ(writer.fill(), 0.01);
  std::span<ReceiveMessageRecord> range = writer.Prepare();
  ASSERT_EQ(range.size(), 10u);  // 1% of 1000
  EXPECT_EQ(writer.requested(), 10u);
  EXPECT_EQ(range.data(), writer.current_batch().records.data());
  std::set<const uint8_t*> slices;
  for (const ReceiveMessageRecord& record : range) {
    ASSERT_NE(record.buffer.block(), nullptr);
    EXPECT_EQ(record.buffer.kind(), SpanOwnership::kNotOwned);
    EXPECT_EQ(record.data, record.buffer.data());
    EXPECT_EQ(record.length, 1472u);
    slices.insert(record.data);
  }
  EXPECT_EQ(slices.size(), range.size());
  // Ten slices plus the allocator's own use of its current block: exact
  // before any of them leaves this thread.
  EXPECT_EQ(range[0].buffer.block()->uses.load(), 11u);
  // The records after the range have no buffer yet.
  EXPECT_EQ(writer.current_batch().records[10].buffer.data(), nullptr);
}

TEST(RecvMsgsFromSocketThreadsTest, FillDoublesOnAFullReadAndMovesATenthOtherwise) {
  RecvMsgsFromSocketThreads hand_over(HandOverConfig(1));
  WriteIterator writer(hand_over, 0);
  // Reads n into what Prepare offers; the receive thread takes every batch
  // at once.
  auto read = [&](uint64_t n) {
    const size_t offered = writer.Prepare().size();
    EXPECT_EQ(writer.Commit(n), n > 0);
    if (std::optional<size_t> slot = hand_over.FindPublished(0)) hand_over.EmptySlot(*slot);
    return offered;
  };
  struct Step {
    uint64_t read;
    size_t offered;
    double fill_after;
  };
  const Step steps[] = {
      {10, 10, 0.02},                                // full: doubles
      {20, 20, 0.04},                                // full again
      {10, 40, 0.9 * 0.04 + 0.1 * 1.1 * 10 / 1000},  // a quarter: a tenth of the way
      {0, 37, 0.9 * 0.04 + 0.1 * 1.1 * 10 / 1000},   // nothing read: unchanged
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.read);
    EXPECT_EQ(read(step.read), step.offered);
    EXPECT_DOUBLE_EQ(writer.fill(), step.fill_after);
  }
  // Reads of one record sink towards 0.0011 but stop at 0.01.
  for (int i = 0; i < 40; ++i) {
    read(1);
    ASSERT_GE(writer.fill(), 0.01);
  }
  EXPECT_DOUBLE_EQ(writer.fill(), 0.01);
  // Full reads double up to 1; above 0.8 a read asks for the whole capacity.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(writer.Commit(writer.Prepare().size()));
    hand_over.EmptySlot(0);
  }
  EXPECT_DOUBLE_EQ(writer.fill(), 1.0);
  EXPECT_EQ(writer.Prepare().size(), 1000u);
  EXPECT_EQ(writer.requested(), 1000u);
}

TEST(RecvMsgsFromSocketThreadsTest, CommitPublishesIntoAnEmptySlotAndWakesTheReceiveThread) {
  RecvMsgsFromSocketThreads hand_over(HandOverConfig(3));
  WriteIterator writer(hand_over, 1);
  ASSERT_EQ(hand_over.waiter().state(), IdleWaiter::State::Blocked);
  const ReceiveMessageRecord* first = writer.current_batch().records.data();
  ASSERT_TRUE(ReadInto(writer, 4));
  EXPECT_EQ(hand_over.waiter().state(), IdleWaiter::State::Signalled);
  ASSERT_EQ(hand_over.FindPublished(0), std::optional<size_t>(1));
  RecvMsgsFromSocketThreads::Batch& published = hand_over.PublishedBatch(1);
  EXPECT_EQ(published.records.data(), first);
  EXPECT_EQ(published.count, 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(published.records[i].data[0], i);
  // The writer went on with its other batch.
  EXPECT_NE(writer.current_batch().records.data(), first);
  EXPECT_EQ(writer.current_batch().count, 0u);
  EXPECT_FALSE(writer.Commit(0));
  EXPECT_FALSE(writer.PublishWaiting());
}

TEST(RecvMsgsFromSocketThreadsTest, ATakenSlotLetsTheBatchGrowUntilItIsPublishedWhole) {
  RecvMsgsFromSocketThreads hand_over(HandOverConfig(1));
  WriteIterator writer(hand_over, 0);
  ASSERT_TRUE(ReadInto(writer, 10));  // published at once
  ASSERT_TRUE(ReadInto(writer, 20));  // slot taken: stays
  const std::span<ReceiveMessageRecord> third = writer.Prepare();
  EXPECT_EQ(third.data(), writer.current_batch().records.data() + 20);
  ASSERT_TRUE(writer.Commit(third.size()));
  EXPECT_EQ(writer.current_batch().count, 20u + third.size());
  EXPECT_EQ(hand_over.PublishedBatch(0).count, 10u);

  hand_over.EmptySlot(0);
  ASSERT_TRUE(writer.PublishWaiting());
  EXPECT_EQ(hand_over.PublishedBatch(0).count, 20u + third.size());
  EXPECT_EQ(writer.current_batch().count, 0u);
}

TEST(RecvMsgsFromSocketThreadsTest, AFullBatchOffersNothingUntilTheSlotIsFree) {
  RecvMsgsFromSocketThreads hand_over(HandOverConfig(1));
  WriteIterator writer(hand_over, 0);
  ASSERT_TRUE(ReadInto(writer, 10));
  // Full reads raise the fill to 1, then 1000 records a read: the batch
  // stops at its first size, 7000 records.
  size_t reads = 0;
  for (;; ++reads) {
    ASSERT_LT(reads, 100u);
    const std::span<ReceiveMessageRecord> range = writer.Prepare();
    if (range.empty()) break;
    ASSERT_TRUE(writer.Commit(range.size()));
  }
  EXPECT_EQ(writer.current_batch().count, 7000u);
  EXPECT_EQ(writer.current_batch().records.size(), 7000u);
  EXPECT_EQ(writer.requested(), 0u);
  EXPECT_FALSE(writer.Commit(0));
  EXPECT_TRUE(writer.Prepare().empty());

  // Once the receive thread gives the slot back, the full batch goes first.
  hand_over.EmptySlot(0);
  const std::span<ReceiveMessageRecord> range = writer.Prepare();
  EXPECT_EQ(range.size(), 1000u);
  EXPECT_EQ(hand_over.PublishedBatch(0).count, 7000u);
  EXPECT_EQ(writer.current_batch().count, 0u);
}

TEST(RecvMsgsFromSocketThreadsTest, ABatchTakesOneWholeReadWhateverItsFirstSize) {
  RecvMsgsFromSocketThreads hand_over(HandOverConfig(1, 10, 1));
  WriteIterator writer(hand_over, 0);
  ASSERT_TRUE(writer.current_batch().records.empty());
  EXPECT_EQ(writer.Prepare().size(), 1u);
  ASSERT_TRUE(writer.Commit(1));
  hand_over.EmptySlot(0);
  for (int i = 0; i < 20; ++i) {
    const std::span<ReceiveMessageRecord> range = writer.Prepare();
    ASSERT_FALSE(range.empty());
    ASSERT_TRUE(writer.Commit(range.size()));
    hand_over.EmptySlot(0);
  }
  EXPECT_EQ(writer.Prepare().size(), 10u);
}

TEST(RecvMsgsFromSocketThreadsTest, CommitNeverCountsMoreThanItOffered) {
  RecvMsgsFromSocketThreads hand_over(HandOverConfig(1));
  WriteIterator writer(hand_over, 0);
  ASSERT_EQ(writer.Prepare().size(), 10u);
  ASSERT_TRUE(writer.Commit(500));
  EXPECT_EQ(hand_over.PublishedBatch(0).count, 10u);
}

TEST(RecvMsgsFromSocketThreadsTest, FindPublishedLooksAfterTheLastSlotInCircularOrder) {
  RecvMsgsFromSocketThreads hand_over(HandOverConfig(4));
  WriteIterator w0(hand_over, 0);
  WriteIterator w2(hand_over, 2);
  ASSERT_TRUE(ReadInto(w0, 1));
  ASSERT_TRUE(ReadInto(w2, 1));
  EXPECT_EQ(hand_over.FindPublished(0), std::optional<size_t>(2));
  EXPECT_EQ(hand_over.FindPublished(2), std::optional<size_t>(0));
  EXPECT_EQ(hand_over.FindPublished(3), std::optional<size_t>(0));
  hand_over.EmptySlot(0);
  EXPECT_EQ(hand_over.FindPublished(2), std::optional<size_t>(2));
  hand_over.EmptySlot(2);
  EXPECT_FALSE(hand_over.FindPublished(1).has_value());
}

TEST(RecvMsgsFromSocketThreadsTest, EndingAWriterWaitsForTheReceiveThreadAndTakesItsBatchBack) {
  RecvMsgsFromSocketThreads hand_over(HandOverConfig(1));
  std::vector<int64_t> sleeps;
  {
    WriteIterator writer(hand_over, 0, [&](std::chrono::microseconds duration) {
      sleeps.push_back(duration.count());
      // The receive thread stops after the writer's third look.
      if (sleeps.size() == 3) hand_over.SetRunning(false);
    });
    ASSERT_TRUE(ReadInto(writer, 5));
    hand_over.SetRunning(true);
  }
  EXPECT_EQ(sleeps, (std::vector<int64_t>{10000, 10000, 10000}));
  EXPECT_FALSE(hand_over.FindPublished(0).has_value());
}

TEST(RecvMsgsFromSocketThreadsTest, EndingAWriterFreesABlockOnlyOnceItsLastSliceIsGivenUp) {
  RecvMsgsFromSocketThreads hand_over(HandOverConfig(1));
  Arena::Ptr kept;
  std::vector<int64_t> pauses;
  {
    WriteIterator writer(hand_over, 0, [&](std::chrono::microseconds duration) {
      pauses.push_back(duration.count());
      // The holder is still reading the datagram, then lets it go.
      EXPECT_EQ(kept.data()[0], 0xAB);
      kept.Reset();
    });
    ASSERT_TRUE(ReadInto(writer, 1));
    // The receive thread handed the datagram on, as a foreign one.
    RecvMsgsFromSocketThreads::Batch& batch = hand_over.PublishedBatch(0);
    batch.records[0].data[0] = 0xAB;
    kept = std::move(batch.records[0].buffer);
    hand_over.EmptySlot(0);
  }
  EXPECT_EQ(pauses, std::vector<int64_t>{100000});
  EXPECT_EQ(kept.data(), nullptr);
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
