#include "platform/random_bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace zuza {

namespace {

bool AllZero(const std::vector<unsigned char>& bytes) {
  for (unsigned char b : bytes)
    if (b) return false;
  return true;
}

TEST(RandomBytes, CryptoFillCoversTheWholeBuffer) {
  // More than one getrandom call returns (32 MiB), so short reads are joined;
  // a short fill would leave the tail as it was (zero).
  std::vector<unsigned char> large((32 << 20) + 4096);
  ASSERT_TRUE(FillCryptoRandomBytes(large.data(), large.size()));
  EXPECT_FALSE(AllZero(std::vector<unsigned char>(large.end() - 4096, large.end())));

  std::vector<unsigned char> first(32), second(32);
  ASSERT_TRUE(FillCryptoRandomBytes(first.data(), first.size()));
  ASSERT_TRUE(FillCryptoRandomBytes(second.data(), second.size()));
  EXPECT_NE(first, second);
  EXPECT_TRUE(FillCryptoRandomBytes(nullptr, 0));
}

TEST(RandomBytes, ReadRandomBytesReadsFromTheDevice) {
  std::vector<unsigned char> bytes(20);
  EXPECT_EQ(ReadRandomBytes(bytes.data(), bytes.size()), 20u);
  EXPECT_FALSE(AllZero(bytes));
}

}  // namespace

}  // namespace zuza
