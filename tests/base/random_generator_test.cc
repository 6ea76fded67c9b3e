#include "base/random_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "support/capture_log.h"

namespace zuza {

namespace {

TEST(MersenneTwister, UnseededGivesZero) {
  MersenneTwister generator;
  for (int i = 0; i < 700; ++i) ASSERT_EQ(generator.Next(), 0u) << i;
}

TEST(MersenneTwister, WordSeedingMatchesTheReferenceGenerator) {
  MersenneTwister generator;
  generator.SeedWord(5489);
  std::mt19937 reference(5489);
  EXPECT_EQ(generator.Next(), 3499211612u);
  reference();
  // Several regenerations of the state.
  for (int i = 1; i < 2000; ++i) ASSERT_EQ(generator.Next(), reference()) << i;
}

TEST(MersenneTwister, ArraySeedingMatchesThePublishedOutputs) {
  const uint32_t key[] = {0x123, 0x234, 0x345, 0x456};
  MersenneTwister generator;
  generator.SeedByArray(key);
  // The first outputs of the published mt19937ar test.
  for (uint32_t expected : {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u})
    EXPECT_EQ(generator.Next(), expected);

  // An empty key is reported and leaves the generator as the array seeding starts it.
  CaptureLog log;
  generator.SeedByArray({});
  EXPECT_TRUE(log.Contains("assert failed base/random_generator.cc:"));
  MersenneTwister start;
  start.SeedWord(19650218u);
  EXPECT_EQ(generator.Next(), start.Next());
}

TEST(RandomGenerator, GlobalSeedings) {
  SeedRandomGeneratorWord(5489);
  EXPECT_EQ(RandomUInt32(), 3499211612u);
  const uint32_t key[] = {0x123, 0x234, 0x345, 0x456};
  SeedRandomGeneratorArray(key);
  EXPECT_EQ(RandomUInt32(), 1067595299u);
}

std::vector<uint32_t> Outputs(int n) {
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i) out.push_back(RandomUInt32());
  return out;
}

TEST(RandomGenerator, FillTakesFourBytesPerOutputLowByteFirst) {
  SeedRandomGeneratorWord(5489);
  uint32_t a = RandomUInt32(), b = RandomUInt32(), c = RandomUInt32();

  SeedRandomGeneratorWord(5489);
  uint8_t bytes[7];
  RandomFill(bytes);
  const uint8_t expected[7] = {
      static_cast<uint8_t>(a),       static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16),
      static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(b),      static_cast<uint8_t>(b >> 8),
      static_cast<uint8_t>(b >> 16),
  };
  EXPECT_TRUE(std::equal(bytes, bytes + 7, expected));
  EXPECT_EQ(RandomUInt32(), c);  // exactly two outputs were consumed
}

TEST(RandomGenerator, ThreadsShareTheSequenceWithoutLosingOutputs) {
  constexpr int kThreads = 4, kEach = 2000;
  SeedRandomGeneratorWord(99);
  std::vector<uint32_t> expected = Outputs(kThreads * kEach);

  SeedRandomGeneratorWord(99);
  std::vector<std::vector<uint32_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&taken, t] { taken[t] = Outputs(kEach); });
  for (std::thread& thread : threads) thread.join();

  std::vector<uint32_t> all;
  for (const auto& part : taken) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}

}  // namespace

}  // namespace zuza
