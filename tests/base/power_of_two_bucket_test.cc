#include "base/power_of_two_bucket.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/capture_log.h"

namespace zuza {

namespace {

TEST(PowerOfTwoBucketCount, SmallestPowerOfTwoNotBelowTheShareNorBelow1024) {
  struct Case {
    uint64_t total;
    uint64_t parts;
    uint64_t expected;
  };
  const Case cases[] = {
      {0, 1, 1024},                // nothing still gives the floor
      {3000, 4, 1024},             // a share of 750 is below the floor
      {4096, 4, 1024},             // exactly the floor
      {1025, 1, 2048},             // one byte over
      {2048, 1, 2048},             // a power of two is kept
      {10000, 1, 16384},           // one piece of 10,000 bytes
      {4097, 2, 4096},             // the share is rounded up: 2049
      {1u << 20, 3, 524288},       // 349,526 bytes per part
      {INT64_MAX, 1, 1ull << 63},  // the largest size an entry holds
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PowerOfTwoBucketCount(c.total, c.parts), c.expected) << c.total << " / " << c.parts;
  }
}

TEST(PowerOfTwoBucketCount, NoPartsIsReported) {
  CaptureLog log;
  EXPECT_EQ(PowerOfTwoBucketCount(5000, 0), 1024u);
  EXPECT_TRUE(log.Contains("assert failed"));
}

}  // namespace

}  // namespace zuza
