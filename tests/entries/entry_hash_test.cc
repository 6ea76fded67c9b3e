#include "entries/entry_hash.h"

#include <gtest/gtest.h>

#include <vector>

namespace zuza {

namespace {

std::vector<uint8_t> CountingBytes(size_t n, uint8_t first) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

TEST(EntryHash, ReadsBackWhatWasAssigned) {
  std::vector<uint8_t> tagged = CountingBytes(32, 1);
  // The little-endian tag words by which a packed form would tell 20-byte
  // and empty hashes from 32-byte ones.
  const uint8_t kTwentyTag[] = {0x50, 0xba, 0x65, 0x19, 0xae, 0xbf, 0x32, 0x77};
  std::copy(std::begin(kTwentyTag), std::end(kTwentyTag), tagged.begin() + 24);
  const std::vector<uint8_t> cases[] = {{}, CountingBytes(20, 1), CountingBytes(32, 1), tagged};
  for (const std::vector<uint8_t>& bytes : cases) {
    EntryHash hash;
    hash.Assign(bytes);
    ByteVector back = hash.ToBytes();
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), bytes) << bytes.size();
    EXPECT_EQ(hash.IsEmpty(), bytes.empty());
    EXPECT_TRUE(hash.EqualsBytes(bytes));
    EntryHash copy = hash;
    EXPECT_TRUE(copy.Equals(hash));
  }
}

TEST(EntryHash, TextAssignmentChecksTheLength) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool taken;
    size_t size;
  };
  const Case cases[] = {
      {CountingBytes(16, 1), false, 20},
      {CountingBytes(21, 1), false, 20},
      {{}, true, 0},
      {CountingBytes(32, 9), true, 32},
      {std::vector<uint8_t>(20), true, 0},
      {std::vector<uint8_t>(32), true, 0},
  };
  for (const Case& c : cases) {
    EntryHash hash;
    hash.Assign(CountingBytes(20, 7));
    EXPECT_EQ(hash.AssignText(c.bytes), c.taken) << c.bytes.size();
    EXPECT_EQ(hash.Size(), c.size) << c.bytes.size();
    if (!c.taken) {
      EXPECT_TRUE(hash.EqualsBytes(CountingBytes(20, 7)));
    }
  }
}

TEST(EntryHash, ComparesWholeValues) {
  EntryHash short_hash, long_hash, empty;
  short_hash.Assign(CountingBytes(20, 1));
  long_hash.Assign(CountingBytes(32, 1));
  EXPECT_FALSE(short_hash.Equals(long_hash));
  EXPECT_FALSE(empty.Equals(short_hash));
  EXPECT_TRUE(empty.Equals(EntryHash()));
  EXPECT_EQ(empty.ToBytesOrZeros(), ByteVector(20, 0));
  EXPECT_EQ(long_hash.ToBytesOrZeros(), long_hash.ToBytes());
}

TEST(EntryHashDeathTest, ALengthThatIsNoHashStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EntryHash hash;
  EXPECT_DEATH(hash.Assign(CountingBytes(16, 1)), "assert failed");
}

}  // namespace

}  // namespace zuza
