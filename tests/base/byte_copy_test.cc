#include "base/byte_copy.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "support/capture_log.h"

namespace zuza {

namespace {

TEST(ReverseBitOrder, MirrorsEachByte) {
  struct Case {
    uint8_t in;
    uint8_t out;
  };
  const Case cases[] = {
      {0x01, 0x80}, {0x0F, 0xF0}, {0xA5, 0xA5}, {0x00, 0x00}, {0xFF, 0xFF},
      {0x80, 0x01}, {0x12, 0x48}, {0xC0, 0x03}, {0x6E, 0x76},
  };
  std::vector<uint8_t> source;
  std::vector<uint8_t> expected;
  for (const Case& c : cases) {
    source.push_back(c.in);
    expected.push_back(c.out);
  }
  std::vector<uint8_t> destination(source.size(), 0x5A);
  ReverseBitOrder(destination, source);
  EXPECT_EQ(destination, expected);
}

TEST(ReverseBitOrder, EveryByteRoundTripsAndInPlaceWorks) {
  std::vector<uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> once(256);
  ReverseBitOrder(once, bytes);
  ReverseBitOrder(once, once);
  EXPECT_EQ(once, bytes);
}

TEST(ReverseBitOrder, WritesOnlyTheSourceLengthAndRefusesAShortDestination) {
  std::array<uint8_t, 3> destination = {0x11, 0x22, 0x33};
  const std::array<uint8_t, 2> source = {0x01, 0x02};
  ReverseBitOrder(destination, source);
  EXPECT_EQ(destination, (std::array<uint8_t, 3>{0x80, 0x40, 0x33}));

  CaptureLog log;
  std::array<uint8_t, 1> small = {0x77};
  ReverseBitOrder(small, source);
  EXPECT_EQ(small[0], 0x77);
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST(CopyReturnEnd, ReturnsThePartAfterTheCopy) {
  std::array<uint8_t, 6> buffer = {};
  const std::array<uint8_t, 2> first = {1, 2};
  const std::array<uint8_t, 3> second = {3, 4, 5};
  std::span<uint8_t> rest = CopyReturnEnd(buffer, first);
  EXPECT_EQ(rest.data(), buffer.data() + 2);
  EXPECT_EQ(rest.size(), 4u);
  rest = CopyReturnEnd(rest, second);
  EXPECT_EQ(rest.data(), buffer.data() + 5);
  rest = CopyReturnEnd(rest, {});
  EXPECT_EQ(rest.size(), 1u);
  EXPECT_EQ(buffer, (std::array<uint8_t, 6>{1, 2, 3, 4, 5, 0}));
}

TEST(CopyReturnEnd, OverlappingAndTooShortDestinations) {
  std::array<uint8_t, 5> buffer = {1, 2, 3, 4, 5};
  CopyReturnEnd(std::span(buffer).subspan(1), std::span(buffer).first(4));
  EXPECT_EQ(buffer, (std::array<uint8_t, 5>{1, 1, 2, 3, 4}));

  CaptureLog log;
  std::array<uint8_t, 2> small = {9, 9};
  std::span<uint8_t> rest = CopyReturnEnd(small, buffer);
  EXPECT_EQ(rest.data(), small.data());
  EXPECT_EQ(rest.size(), 2u);
  EXPECT_EQ(small, (std::array<uint8_t, 2>{9, 9}));
  EXPECT_TRUE(log.Contains("assert failed"));
}

}  // namespace

}  // namespace zuza
