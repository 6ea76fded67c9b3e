#include "utp3/sack_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "utp3/ack_test_support.h"
#include "utp3/packet_format.h"

namespace zuza {

namespace Utp3 {

namespace {

struct Chunk {
  PktType type;
  ByteVector pairs;
  SequenceNumber a;
  SequenceNumber b;

  bool operator==(const Chunk& other) const {
    return type == other.type && pairs == other.pairs && a == other.a && b == other.b;
  }
};

void PrintTo(const Chunk& chunk, std::ostream* out) {
  *out << "{" << std::hex << static_cast<int>(chunk.type) << " " << chunk.pairs.ToString() << " A=" << chunk.a
       << " B=" << chunk.b << "}";
}

std::vector<uint32_t> OffsetRange(uint32_t first, uint32_t count) {
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0; i < count; ++i) offsets.push_back(first + i);
  return offsets;
}

std::vector<uint32_t> JoinedOffsets(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct WriterCase {
  std::string name;
  size_t capacity;
  std::vector<uint32_t> offsets;
  std::vector<Chunk> chunks;
};

TEST(Utp3SackWriterTest, OffsetsBecomeByteRunsCutIntoChunksThatFit) {
  // high 5: the ranges of later chunks wrap below 0.
  constexpr SequenceNumber kHigh = 5;
  constexpr PktType kRuns = PktType::SackRuns;
  constexpr PktType kLast = PktType::SackRunsLast;
  const std::vector<WriterCase> cases = {
      {"two offsets of one byte", 1408, {1, 2}, {{kLast, HexBytes("0106"), kHigh, 0}}},
      {"eight apart: a new byte's pair is never merged",
       1408,
       {3, 11},
       {{kLast, HexBytes("0108 0108"), kHigh, 0}}},
      {"64 from a byte boundary", 1408, OffsetRange(0, 64), {{kLast, HexBytes("08ff"), kHigh, 0}}},
      {"64 after two clear bytes", 1408, OffsetRange(16, 64), {{kLast, HexBytes("0200 08ff"), kHigh, 0}}},
      {"64 across byte boundaries",
       1408,
       OffsetRange(4, 64),
       {{kLast, HexBytes("01f0 07ff 010f"), kHigh, 0}}},
      {"a merged pair splits when its last byte changes",
       1408,
       {0, 1, 8, 9, 10},
       {{kLast, HexBytes("0103 0107"), kHigh, 0}}},
      {"a run stops at 255 bytes", 1408, OffsetRange(0, 256 * 8), {{kLast, HexBytes("ffff 01ff"), kHigh, 0}}},
      {"a long clear stretch takes several pairs",
       1408,
       {0, 2400},
       {{kLast, HexBytes("0101 ff00 2c00 0101"), kHigh, 0}}},
      {"a full chunk goes as SackRuns down to the offset that did not fit",
       4,
       {0, 8, 16},
       {{kRuns, HexBytes("0101 0101"), kHigh, kHigh - 16 + 1}, {kLast, HexBytes("0101"), kHigh - 16, 0}}},
      {"the chunk may end in a clear stretch",
       4,
       {0, 2400},
       {{kRuns, HexBytes("0101 ff00"), kHigh, kHigh - 2400 + 1}, {kLast, HexBytes("0101"), kHigh - 2400, 0}}},
      {"a split in a full chunk takes the room its merge freed",
       4,
       {0, 1, 8, 9, 10},
       {{kLast, HexBytes("0103 0107"), kHigh, 0}}},
      {"a chunk of one pair",
       2,
       JoinedOffsets(OffsetRange(0, 8), {8, 24}),
       {{kRuns, HexBytes("01ff"), kHigh, kHigh - 8 + 1},
        {kRuns, HexBytes("0101"), kHigh - 8, kHigh - 24 + 1},
        {kLast, HexBytes("0101"), kHigh - 24, 0}}},
      {"an offset below the last one starts a new chunk",
       1408,
       {5, 3},
       {{kRuns, HexBytes("0120"), kHigh, kHigh - 3 + 1}, {kLast, HexBytes("0101"), kHigh - 3, 0}}},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Chunk> chunks;
    std::vector<uint8_t> buffer(c.capacity, 0xee);
    SackWriter writer(kHigh, buffer, [&](PktType type, UserData pairs, SequenceNumber a, SequenceNumber b) {
      chunks.push_back({type, ByteVector(pairs.data(), pairs.size()), a, b});
    });
    for (uint32_t offset : c.offsets) writer.Write(offset);
    writer.Finish();
    EXPECT_EQ(chunks, c.chunks);
    EXPECT_EQ(writer.written(), c.offsets.size());
  }
}

}  // namespace

}  // namespace Utp3

}  // namespace zuza
