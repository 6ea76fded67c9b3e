// A torrent's piece table: records by piece number and the two look-ups that
// find the pieces matching local data.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/bytevector.h"
#include "torrent/hash_table.h"

namespace zuza {
namespace {

std::vector<uint64_t> ToVector(std::span<const uint64_t> pieces) { return {pieces.begin(), pieces.end()}; }

TEST(PieceTableTest, SetPieceIndexesByRollsumAndHash) {
  PieceTable table;
  table.Resize(4);
  const ByteVector shared(20, 0x11);
  const ByteVector own(20, 0x22);
  table.SetPiece(0, shared, 7);
  table.SetPiece(2, own, 7);
  table.SetPiece(3, shared, 9);

  EXPECT_EQ(ToVector(table.FindByRollsum(7)), (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ(ToVector(table.FindByRollsum(9)), (std::vector<uint64_t>{3}));
  EXPECT_TRUE(table.FindByRollsum(8).empty());
  EXPECT_EQ(ToVector(table.FindByHash(shared)), (std::vector<uint64_t>{0, 3}));
  EXPECT_EQ(ToVector(table.FindByHash(own)), (std::vector<uint64_t>{2}));
  EXPECT_TRUE(table.FindByHash(ByteVector(20, 0x33)).empty());

  EXPECT_EQ(table.records[2].hash, own);
  EXPECT_EQ(table.records[2].rollsum, 7u);
  EXPECT_EQ(table.records[2].index, 2u);
  // A piece never set stays empty.
  EXPECT_TRUE(table.records[1].hash.empty());
  EXPECT_EQ(table.records[1].rollsum, 0u);
}

// The indexes are made for the count a resize gives; a table resized from a
// piece to more pieces than any index is made for still finds every one.
TEST(PieceTableTest, IndexesFindEveryPieceWhateverTheCount) {
  for (const uint64_t count : {uint64_t{1}, uint64_t{2}, uint64_t{1024}, uint64_t{5000}}) {
    SCOPED_TRACE(count);
    // Each piece's own hash, told apart by its first eight bytes.
    const auto hash_of = [](uint64_t piece) {
      ByteVector hash(20, 0);
      for (size_t byte = 0; byte < 8; ++byte) hash[byte] = static_cast<uint8_t>(piece >> (8 * byte));
      return hash;
    };
    PieceTable table;
    table.Resize(1);
    table.Resize(count);
    for (uint64_t piece = 0; piece < count; ++piece) {
      table.SetPiece(piece, hash_of(piece), static_cast<uint32_t>(piece + 1));
    }
    for (uint64_t piece = 0; piece < count; ++piece) {
      ASSERT_EQ(ToVector(table.FindByHash(hash_of(piece))), (std::vector<uint64_t>{piece}));
      ASSERT_EQ(ToVector(table.FindByRollsum(static_cast<uint32_t>(piece + 1))), (std::vector<uint64_t>{piece}));
    }
  }
}

TEST(PieceTableTest, RollsumZeroIsNotIndexed) {
  PieceTable table;
  table.Resize(2);
  table.SetPiece(1, ByteVector(20, 0x44), 0);
  EXPECT_TRUE(table.FindByRollsum(0).empty());
  EXPECT_EQ(ToVector(table.FindByHash(ByteVector(20, 0x44))), (std::vector<uint64_t>{1}));
}

TEST(PieceTableTest, HashesShareABucketBelowEightBytesButStayApart) {
  const PieceTable::HashBucket bucket;
  const ByteVector short_a{1, 2, 3};
  const ByteVector short_b{4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(bucket(short_a), 0u);
  EXPECT_EQ(bucket(short_b), 0u);
  EXPECT_EQ(bucket(ByteVector{}), 0u);
  // The first eight bytes decide, not the rest.
  ByteVector long_a(20, 0x55);
  ByteVector long_b(20, 0x55);
  long_b[19] = 0x66;
  EXPECT_EQ(bucket(long_a), bucket(long_b));

  PieceTable table;
  table.Resize(4);
  table.SetPiece(0, short_a, 1);
  table.SetPiece(1, short_b, 2);
  table.SetPiece(2, long_a, 3);
  table.SetPiece(3, long_b, 4);
  EXPECT_EQ(ToVector(table.FindByHash(short_a)), (std::vector<uint64_t>{0}));
  EXPECT_EQ(ToVector(table.FindByHash(short_b)), (std::vector<uint64_t>{1}));
  EXPECT_EQ(ToVector(table.FindByHash(long_a)), (std::vector<uint64_t>{2}));
  EXPECT_EQ(ToVector(table.FindByHash(long_b)), (std::vector<uint64_t>{3}));
}

TEST(PieceTableTest, ResizeKeepsRecordsAndAddsEmptyOnes) {
  PieceTable table;
  EXPECT_TRUE(table.records.empty());
  table.Resize(2);
  table.SetPiece(1, ByteVector(20, 0x77), 5);
  table.Resize(3);
  ASSERT_EQ(table.records.size(), 3u);
  EXPECT_EQ(table.records[1].rollsum, 5u);
  EXPECT_TRUE(table.records[2].hash.empty());
  EXPECT_EQ(table.records[2].state, 0);
  table.Resize(1);
  EXPECT_EQ(table.records.size(), 1u);
}

}  // namespace
}  // namespace zuza
