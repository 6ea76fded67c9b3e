#include "util/random_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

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
  generator.SeedByArray(key, 4);
  // The first outputs of the published mt19937ar test.
  for (uint32_t expected : {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u})
    EXPECT_EQ(generator.Next(), expected);
}

TEST(RandomGenerator, GlobalSeedings) {
  SeedRandomGeneratorWord(5489);
  EXPECT_EQ(RandomUInt32(), 3499211612u);
  const uint32_t key[] = {0x123, 0x234, 0x345, 0x456};
  SeedRandomGeneratorArray(key, 4);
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
  unsigned char bytes[7];
  RandomFill(bytes, sizeof bytes);
  const unsigned char expected[7] = {
      static_cast<unsigned char>(a),       static_cast<unsigned char>(a >> 8),
      static_cast<unsigned char>(a >> 16), static_cast<unsigned char>(a >> 24),
      static_cast<unsigned char>(b),       static_cast<unsigned char>(b >> 8),
      static_cast<unsigned char>(b >> 16),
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
