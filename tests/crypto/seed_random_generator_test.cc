#include "crypto/seed_random_generator.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/random_generator.h"

namespace zuza {

namespace {

std::vector<uint32_t> Outputs(int n) {
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i) out.push_back(RandomUInt32());
  return out;
}

TEST(SeedRandomGenerator, SameSeedBytesGiveTheSameSequence) {
  unsigned char seed[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  SeedRandomGeneratorFromBytes(seed);
  std::vector<uint32_t> first = Outputs(8);
  SeedRandomGeneratorFromBytes(seed);
  EXPECT_EQ(Outputs(8), first);
  seed[19] ^= 1;
  SeedRandomGeneratorFromBytes(seed);
  EXPECT_NE(Outputs(8), first);
}

TEST(SeedRandomGenerator, SeedIsTheSha1DigestAsLittleEndianWords) {
  // SHA-1 of 20 zero bytes is 6768033e216468247bd031a0a2d9876d79818f8f.
  const unsigned char zeros[20] = {};
  SeedRandomGeneratorFromBytes(zeros);
  const uint32_t key[5] = {0x3e036867, 0x24686421, 0xa031d07b, 0x6d87d9a2, 0x8f8f8179};
  MersenneTwister expected;
  expected.SeedByArray(key);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(RandomUInt32(), expected.Next()) << i;
}

TEST(SeedRandomGenerator, SeedsFromTheRandomDevice) {
  SeedRandomGeneratorWord(0);
  EXPECT_EQ(SeedRandomGenerator(), 1);
  std::vector<uint32_t> first = Outputs(4);
  EXPECT_NE(first, std::vector<uint32_t>(4, 0));
  SeedRandomGenerator();
  EXPECT_NE(Outputs(4), first);
}

}  // namespace

}  // namespace zuza
