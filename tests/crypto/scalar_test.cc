#include "crypto/ed25519/scalar.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "crypto/big_number.h"

namespace zuza {

namespace {

BigNumber ScalarValue(const Ed25519Scalar& s) {
  return BigNumber::FromLittleEndian(ScToBytes(s));
}

template <size_t size>
std::array<uint8_t, size> RandomBytes(std::mt19937_64& random) {
  std::array<uint8_t, size> bytes{};
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// Inputs where the quotient estimate is tight: multiples of L and their
// neighbours, from the smallest up to the largest 512-bit values.
std::vector<BigNumber> EdgeValues() {
  const BigNumber l = GroupOrder();
  std::vector<BigNumber> values = {BigNumber(0),
                                   BigNumber(1),
                                   BigNumber::PowerOfTwo(252),
                                   BigNumber::PowerOfTwo(253) - BigNumber(1),
                                   BigNumber::PowerOfTwo(256) - BigNumber(1),
                                   BigNumber::PowerOfTwo(512) - BigNumber(1)};
  const BigNumber top = (BigNumber::PowerOfTwo(512) - BigNumber(1)) - l;
  for (const BigNumber& q :
       {BigNumber(1), BigNumber(2), BigNumber(3), BigNumber::PowerOfTwo(200), BigNumber::PowerOfTwo(259)}) {
    const BigNumber multiple = l * q;
    values.push_back(multiple - BigNumber(1));
    values.push_back(multiple);
    values.push_back(multiple + BigNumber(1));
    values.push_back(multiple + l - BigNumber(1));
  }
  // The largest multiple of L below 2^512, and one below it.
  const BigNumber largest =
      BigNumber::PowerOfTwo(512) - BigNumber(1) - (BigNumber::PowerOfTwo(512) - BigNumber(1)) % l;
  values.push_back(largest);
  values.push_back(largest - BigNumber(1));
  values.push_back(top);
  return values;
}

TEST(Ed25519Scalar, ReductionMatchesBignum) {
  const BigNumber l = GroupOrder();
  for (const BigNumber& value : EdgeValues()) {
    SCOPED_TRACE(testing::PrintToString(value));
    EXPECT_EQ(ScalarValue(ScFromBytes(value.ToLittleEndian<64>())), value % l);
    if (BN_num_bits(value.get()) <= 256) {
      EXPECT_EQ(ScalarValue(ScFromBytes(value.ToLittleEndian<32>())), value % l);
    }
  }
  std::mt19937_64 random(252);
  for (int i = 0; i < 2000; ++i) {
    const auto wide = RandomBytes<64>(random);
    const auto narrow = RandomBytes<32>(random);
    EXPECT_EQ(ScalarValue(ScFromBytes(wide)), BigNumber::FromLittleEndian(wide) % l);
    EXPECT_EQ(ScalarValue(ScFromBytes(narrow)), BigNumber::FromLittleEndian(narrow) % l);
  }
}

TEST(Ed25519Scalar, MultiplyAndAddMatchBignum) {
  const BigNumber l = GroupOrder();
  std::mt19937_64 random(8032);
  std::vector<Ed25519Scalar> scalars = {ScFromBytes((l - BigNumber(1)).ToLittleEndian<32>()),
                                        ScFromBytes(BigNumber(0).ToLittleEndian<32>()),
                                        ScFromBytes(BigNumber(1).ToLittleEndian<32>())};
  for (int i = 0; i < 300; ++i) scalars.push_back(ScFromBytes(RandomBytes<64>(random)));
  for (size_t i = 0; i < scalars.size(); ++i) {
    const Ed25519Scalar& a = scalars[i];
    const Ed25519Scalar& b = scalars[(i * 7 + 1) % scalars.size()];
    SCOPED_TRACE(i);
    EXPECT_EQ(ScalarValue(ScMul(a, b)), (ScalarValue(a) * ScalarValue(b)) % l);
    EXPECT_EQ(ScalarValue(ScAdd(a, b)), (ScalarValue(a) + ScalarValue(b)) % l);
    EXPECT_EQ(ScalarValue(ScAdd(a, a)), (ScalarValue(a) + ScalarValue(a)) % l);
  }
}

TEST(Ed25519Scalar, CanonicalMeansBelowL) {
  const BigNumber l = GroupOrder();
  struct Case {
    BigNumber value;
    bool canonical;
  };
  const Case cases[] = {
      {BigNumber(0), true},
      {l - BigNumber(1), true},
      {l - BigNumber::PowerOfTwo(8), true},  // lower byte differs
      {l, false},
      {l + BigNumber(1), false},
      {l + BigNumber::PowerOfTwo(100), false},
      {BigNumber::PowerOfTwo(253), false},
      {BigNumber::PowerOfTwo(256) - BigNumber(1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.value));
    EXPECT_EQ(ScIsCanonical(c.value.ToLittleEndian<32>()), c.canonical);
  }
}

}  // namespace

}  // namespace zuza
