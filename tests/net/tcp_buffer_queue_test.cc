#include "net/tcp_buffer_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace zuza {
namespace {

constexpr size_t kChunk = TcpBufferQueue::kChunkSize;

std::vector<uint8_t> PatternBytes(size_t size, uint8_t seed = 0) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed);
  return bytes;
}

std::vector<uint8_t> All(const TcpBufferQueue& queue) {
  std::vector<uint8_t> out(queue.size());
  EXPECT_EQ(queue.Copy(out), out.size());
  return out;
}

// Appends the bytes chunk by chunk, as a receive does, whatever the pool holds.
void AppendInChunks(TcpBufferQueue& queue, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::span<uint8_t> space = queue.AppendChunk();
    const size_t count = std::min(space.size(), bytes.size());
    std::copy_n(bytes.begin(), count, space.begin());
    queue.CommitTail(count);
    bytes = bytes.subspan(count);
  }
}

class TcpBufferQueueTest : public ::testing::Test {
 protected:
  // The pool is process-wide: other tests may leave chunks in it.
  void SetUp() override { TcpBufferQueue::ReleasePool(); }
  void TearDown() override { TcpBufferQueue::ReleasePool(); }
};

TEST_F(TcpBufferQueueTest, AppendFillsChunksThenConsumesInOrder) {
  TcpBufferQueue queue;
  const std::vector<uint8_t> first = PatternBytes(100);
  const std::vector<uint8_t> second = PatternBytes(kChunk + 50, 3);
  queue.Append(first);
  queue.Append(second);
  EXPECT_EQ(queue.size(), first.size() + second.size());
  EXPECT_EQ(queue.node_count(), 2u) << "the first chunk is filled before a second is taken";
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(All(queue), expected);

  queue.Consume(kChunk);
  EXPECT_EQ(queue.size(), 150u);
  EXPECT_EQ(queue.node_count(), 1u);
  EXPECT_EQ(All(queue), std::vector<uint8_t>(expected.end() - 150, expected.end()));
  EXPECT_TRUE(queue.IsConsistent());
}

TEST_F(TcpBufferQueueTest, LargeAppendFillsChunksWithOrWithoutPooledOnes) {
  const std::vector<uint8_t> big = PatternBytes(3 * kChunk + 1);
  TcpBufferQueue fresh;
  fresh.Append(big);
  EXPECT_EQ(fresh.node_count(), 4u);
  EXPECT_EQ(All(fresh), big);
  EXPECT_EQ(TcpBufferQueue::ChunksInExistence(), 4u);
  fresh.Clear();

  // Pooled chunks are taken first; their pages are the ones used last.
  EXPECT_EQ(TcpBufferQueue::ChunksPooled(), 4u);
  TcpBufferQueue chunked;
  chunked.Append(big);
  EXPECT_EQ(chunked.node_count(), 4u);
  EXPECT_EQ(All(chunked), big);
  EXPECT_EQ(TcpBufferQueue::ChunksPooled(), 0u);
  EXPECT_EQ(TcpBufferQueue::ChunksInExistence(), 4u);
}

TEST_F(TcpBufferQueueTest, PoolKeepsAtMostSixteenChunks) {
  {
    TcpBufferQueue queue;
    for (int i = 0; i < 20; ++i) {
      queue.AppendChunk();
      queue.CommitTail(1);
    }
    EXPECT_EQ(TcpBufferQueue::ChunksInExistence(), 20u);
  }
  EXPECT_EQ(TcpBufferQueue::ChunksPooled(), TcpBufferQueue::kPoolKeep);
  EXPECT_EQ(TcpBufferQueue::ChunksInExistence(), TcpBufferQueue::kPoolKeep);
  TcpBufferQueue reuse;
  reuse.AppendChunk();
  reuse.CommitTail(1);
  EXPECT_EQ(TcpBufferQueue::ChunksInExistence(), TcpBufferQueue::kPoolKeep) << "taken from the pool";
  reuse.Clear();
  TcpBufferQueue::ReleasePool();
  EXPECT_EQ(TcpBufferQueue::ChunksInExistence(), 0u);
}

// A connection that drains more chunks than the pool keeps gets the same
// memory back when it fills again, each chunk whole and apart from the others.
TEST_F(TcpBufferQueueTest, ChunksFreedBeyondThePoolAreReused) {
  constexpr size_t kChunks = 2 * TcpBufferQueue::kPoolKeep + 5;
  const std::vector<uint8_t> data = PatternBytes(kChunks * kChunk, 7);
  std::set<const uint8_t*> first_round;
  {
    TcpBufferQueue queue;
    AppendInChunks(queue, data);
    ASSERT_EQ(queue.node_count(), kChunks);
    iovec vectors[kChunks];
    ASSERT_EQ(queue.FillIoVectors(vectors, kChunks, data.size()), static_cast<int>(kChunks));
    for (const iovec& vector : vectors) first_round.insert(static_cast<const uint8_t*>(vector.iov_base));
    queue.Consume(data.size());
  }
  EXPECT_EQ(TcpBufferQueue::ChunksInExistence(), TcpBufferQueue::kPoolKeep);

  const std::vector<uint8_t> again = PatternBytes(kChunks * kChunk, 99);
  TcpBufferQueue queue;
  AppendInChunks(queue, again);
  iovec vectors[kChunks];
  ASSERT_EQ(queue.FillIoVectors(vectors, kChunks, again.size()), static_cast<int>(kChunks));
  std::set<const uint8_t*> second_round;
  for (const iovec& vector : vectors) {
    EXPECT_EQ(vector.iov_len, kChunk);
    second_round.insert(static_cast<const uint8_t*>(vector.iov_base));
  }
  EXPECT_EQ(second_round, first_round);
  EXPECT_EQ(All(queue), again);
  queue.Clear();
  TcpBufferQueue::ReleasePool();
  EXPECT_EQ(TcpBufferQueue::ChunksInExistence(), 0u);

  // After the release the chunks come from fresh memory and still hold what
  // is written to them.
  TcpBufferQueue fresh;
  AppendInChunks(fresh, data);
  EXPECT_EQ(All(fresh), data);
}

TEST_F(TcpBufferQueueTest, IoVectorsCoverWholeNodesAndCutTheLast) {
  TcpBufferQueue queue;
  queue.AppendOwned(PatternBytes(10));
  queue.AppendOwned(PatternBytes(20));
  queue.AppendOwned(PatternBytes(30));
  queue.Consume(4);
  iovec vectors[4];
  struct Case {
    int max_count;
    size_t limit;
    std::vector<size_t> lengths;
  } cases[] = {
      {4, 1000, {6, 20, 30}},
      {4, 30, {6, 20, 4}},
      {2, 1000, {6, 20}},
      {4, 6, {6}},
      {4, 0, {}},
  };
  for (const Case& test : cases) {
    const int count = queue.FillIoVectors(vectors, test.max_count, test.limit);
    std::vector<size_t> lengths;
    for (int i = 0; i < count; ++i) lengths.push_back(vectors[i].iov_len);
    EXPECT_EQ(lengths, test.lengths) << test.max_count << " " << test.limit;
  }
}

TEST_F(TcpBufferQueueTest, FindAndCopyWithOffsets) {
  TcpBufferQueue queue;
  std::vector<uint8_t> a = {'a', 'b', '\n'};
  std::vector<uint8_t> b = {'c', 'd', '\n', 'e'};
  queue.AppendOwned(a);
  queue.AppendOwned(b);
  EXPECT_EQ(queue.Find('\n'), 2u);
  EXPECT_EQ(queue.Find('\n', 3), 5u);
  EXPECT_EQ(queue.Find('e'), 6u);
  EXPECT_EQ(queue.Find('z'), std::nullopt);
  EXPECT_EQ(queue.Find('\n', 6), std::nullopt);
  uint8_t out[3];
  EXPECT_EQ(queue.Copy(out, 2), 3u);
  EXPECT_EQ(std::string(out, out + 3), "\ncd");
  EXPECT_EQ(queue.Copy(out, 6), 1u);
}

TEST_F(TcpBufferQueueTest, EmptiedLastChunkStaysForReuse) {
  TcpBufferQueue queue;
  queue.Append(PatternBytes(1000));
  queue.Consume(1000);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.node_count(), 1u);
  EXPECT_EQ(queue.TailSpace().size(), kChunk) << "the whole chunk is free again";
  queue.ReleaseEmptyTail();
  EXPECT_EQ(queue.node_count(), 0u);
  EXPECT_TRUE(queue.TailSpace().empty());
}

TEST_F(TcpBufferQueueTest, ContiguousConsumePointsIntoTheFirstNodeOnlyWhenItStays) {
  TcpBufferQueue queue;
  queue.AppendOwned(PatternBytes(10));
  queue.AppendOwned(PatternBytes(10, 1));
  const uint8_t* part = queue.ConsumeContiguous(4);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part[0], PatternBytes(10)[0]);
  EXPECT_EQ(queue.size(), 16u);
  EXPECT_EQ(queue.ConsumeContiguous(6), nullptr) << "the node would be released under the pointer";
  EXPECT_EQ(queue.ConsumeContiguous(7), nullptr) << "spans two nodes";
  EXPECT_EQ(queue.size(), 16u);
  queue.Consume(6);
  const uint8_t* last = queue.ConsumeContiguous(10);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(last, last + 10), PatternBytes(10, 1));
  EXPECT_TRUE(queue.empty());
}

TEST_F(TcpBufferQueueTest, SwapMovesEverything) {
  TcpBufferQueue a;
  TcpBufferQueue b;
  a.Append(PatternBytes(300));
  a.Swap(b);
  EXPECT_TRUE(a.empty());
  EXPECT_EQ(a.node_count(), 0u);
  EXPECT_EQ(All(b), PatternBytes(300));
  EXPECT_TRUE(a.IsConsistent());
  EXPECT_TRUE(b.IsConsistent());
}

}  // namespace
}  // namespace zuza
