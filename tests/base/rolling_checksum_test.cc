#include "base/rolling_checksum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>

#include "base/bytevector.h"

namespace zuza {

namespace {

ByteVector RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  ByteVector bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

TEST(RollingChecksum, OfAbc) {
  const ByteVector abc("abc", 3);
  const RollingChecksum checksum(abc);
  EXPECT_EQ(checksum.count(), 3u);
  EXPECT_EQ(checksum.s1(), 387u);
  EXPECT_EQ(checksum.s2(), 772u);
  EXPECT_EQ(checksum.Digest(), 0x03040183u);
}

TEST(RollingChecksum, EmptyIsAllZero) {
  const RollingChecksum checksum{ByteVector()};
  EXPECT_EQ(checksum.count(), 0u);
  EXPECT_EQ(checksum.s1(), 0u);
  EXPECT_EQ(checksum.s2(), 0u);
  EXPECT_EQ(checksum.Digest(), 0u);
}

// The sixteen-byte steps and the byte-by-byte tail must agree: bytes fed one
// at a time (tail only), in uneven parts and all at once give the same sums,
// also over more than one 64 KiB run of blocks and for bytes of all ones
// (the largest sums).
TEST(RollingChecksum, SplitUpdatesMatchOneUpdate) {
  const ByteVector random = RandomBytes(300000, 7);
  const ByteVector ones(300000, uint8_t{0xFF});
  for (const auto& [data, length] : {std::pair{&random, 1u},
                                     {&random, 15u},
                                     {&random, 16u},
                                     {&random, 17u},
                                     {&random, 31u},
                                     {&random, 32u},
                                     {&random, 33u},
                                     {&random, 255u},
                                     {&random, 1000u},
                                     {&random, 65536u},
                                     {&random, 65553u},
                                     {&random, 300000u},
                                     {&ones, 65553u},
                                     {&ones, 300000u}}) {
    SCOPED_TRACE(testing::Message() << length << (data == &ones ? " ones" : " random"));
    RollingChecksum whole;
    whole.Init({data->data(), length});
    RollingChecksum bytewise;
    for (size_t i = 0; i < length; ++i) bytewise.Update({data->data() + i, 1});
    RollingChecksum parts;
    for (size_t at = 0, part = 5; at < length; at += part, part += 6)
      parts.Update({data->data() + at, std::min<size_t>(part, length - at)});
    for (const RollingChecksum* other : {&bytewise, &parts}) {
      EXPECT_EQ(other->count(), whole.count());
      EXPECT_EQ(other->s1(), whole.s1());
      EXPECT_EQ(other->s2(), whole.s2());
    }
  }
}

TEST(RollingChecksum, RotateMatchesInitOverTheShiftedWindow) {
  const ByteVector data = RandomBytes(300, 11);
  for (size_t window : {1u, 16u, 37u, 128u}) {
    SCOPED_TRACE(window);
    RollingChecksum rolling;
    rolling.Init({data.data(), window});
    for (size_t start = 1; start + window <= data.size(); ++start) {
      rolling.Rotate(data[start - 1], data[start + window - 1]);
      RollingChecksum fresh;
      fresh.Init({data.data() + start, window});
      ASSERT_EQ(rolling.Digest(), fresh.Digest()) << "at " << start;
      ASSERT_EQ(rolling.count(), window);
    }
  }
}

TEST(BigEndian32, StoresNetworkOrder) {
  const BigEndian32 one(1);
  const uint32_t stored = one.Stored();
  uint8_t bytes[4];
  memcpy(bytes, &stored, 4);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[3], 1);
  EXPECT_EQ(one.Get(), 1u);
  EXPECT_FALSE(one.IsZero());
  EXPECT_TRUE(BigEndian32().IsZero());
  EXPECT_EQ(BigEndian32(0x03040183).Get(), 0x03040183u);
}

}  // namespace

}  // namespace zuza
