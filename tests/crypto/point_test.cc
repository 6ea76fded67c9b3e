#include "crypto/ed25519/point.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "crypto/big_number.h"
#include "crypto/ed25519/base_multiply.h"
#include "crypto/ed25519/base_table.h"
#include "crypto/ed25519/double_scalar_multiply.h"
#include "crypto/test_hex.h"

namespace zuza {

namespace {

ByteVector PrecomputedBytes(const Ed25519PrecomputedPoint& q) {
  ByteVector out;
  for (const Ed25519FieldElement* f : {&q.yMinusX, &q.yPlusX, &q.xy2d}) {
    const std::array<uint8_t, 32> bytes = FeToBytes(*f);
    out.Append(bytes.data(), bytes.size());
  }
  return out;
}

Ed25519Scalar Scalar(const BigNumber& value) {
  return ScFromBytes((value % GroupOrder()).ToLittleEndian<32>());
}

std::array<uint8_t, 32> BaseMultiple(const BigNumber& value) {
  return PointEncode(ToPartial(Ed25519ScalarMultiplyBase(Scalar(value))));
}

constexpr const char* kBase = "5866666666666666666666666666666666666666666666666666666666666666";
constexpr const char* kNeutral = "0100000000000000000000000000000000000000000000000000000000000000";

// Entries worked out independently in affine coordinates: y - x, y + x, and
// 2xy (row 0) or 2dxy.
TEST(Ed25519BaseTable, EntriesAreTheMultiplesOfB) {
  EXPECT_EQ(ToByteVector(Ed25519BaseTable[0][0]),
            FromHex("3e9140d70539109db3be40d1059f39fd098a8f683484c1a56712f898922ffd44"
                    "853b8cf5c693bc2f190e8cfbc62d93cfc2423d6498480b2765bad4333a9dcf07"
                    "59bb6f4b6715bddbeaa5a2ee003fe141fac657c91c9dd4cdcaec16af1fbe0e4f"));
  EXPECT_EQ(ToByteVector(Ed25519BaseTable[5][2]),  // 3 * 256^5 * B
            FromHex("1704266d2c42a6dcbd408294503d15ae77c668fbb4c1c0a953cfd061edd08b42"
                    "93cc606718840c9b992ab31a7a00aecd18da0b6286ec8da844ca908184ca9335"
                    "a79a845e9a181392cdfad86535c3d8d4d1bbfd535b54528ce6632dda08833927"));
  EXPECT_EQ(ToByteVector(Ed25519BaseTable[31][7]),  // 8 * 256^31 * B
            FromHex("2e34c549af92bc1ad0fae6b211d8eeff294ec8fc8d8ca2ef43c54ca418dfb511"
                    "fc75a9428abb7bbf58a3ad9677395c8c48aaedcd6fc77fe2a620bcf6d75f7319"
                    "6642c842d090abe37e54197f0f8e84ebb997a465d0a103255f89df911191ef0f"));
  EXPECT_EQ(PrecomputedBytes(Ed25519BaseOddMultiples[31]),  // 63 * B
            FromHex("6fc26b7c3952f3dd1301d553cce2977a30a379bf3af4747cfcade226ad97ad31"
                    "b61a70dd694739b3a58dcf19d4deb8e252c82afd6141df15be247d018acae27a"
                    "62b92009ed17e8b79dda193fcc18851e640a56254fc191e4832c62a653fcd11e"));
  // Fully reduced limbs.
  for (const Ed25519PrecomputedPoint& q : Ed25519BaseOddMultiples) {
    for (const Ed25519FieldElement* f : {&q.yMinusX, &q.yPlusX, &q.xy2d}) {
      for (uint64_t limb : f->limb) EXPECT_LT(limb, uint64_t{1} << 51);
    }
  }
}

TEST(Ed25519ScalarMultiplyBase, KnownMultiples) {
  const BigNumber l = GroupOrder();
  EXPECT_EQ(ToByteVector(BaseMultiple(BigNumber(0))), FromHex(kNeutral));
  EXPECT_EQ(ToByteVector(BaseMultiple(BigNumber(1))), FromHex(kBase));
  EXPECT_EQ(ToByteVector(BaseMultiple(l - BigNumber(1))),
            FromHex("58666666666666666666666666666666666666666666666666666666666666e6"));
}

// Every entry of every row in both signs, at the even and the odd digit
// positions, against the variable-time path, which works from the odd
// multiples and doublings instead. d * 16^i recodes to the digit d at i (d < 8)
// and (16 - d) * 16^i to -d at i with a carry of 1 above it.
TEST(Ed25519ScalarMultiplyBase, EveryTableEntryAgreesWithTheVariableTimePath) {
  const Ed25519Scalar zero = Scalar(BigNumber(0));
  for (int position = 0; position < 64; ++position) {
    const BigNumber weight = BigNumber::PowerOfTwo(4 * position);
    for (int digit = 1; digit <= 8; ++digit) {
      for (const BigNumber& value : {BigNumber(digit) * weight, BigNumber(16 - digit) * weight}) {
        SCOPED_TRACE(testing::Message() << "digit " << digit << " at " << position);
        EXPECT_EQ(ToByteVector(BaseMultiple(value)),
                  ToByteVector(PointEncode(Ed25519DoubleScalarMultiply(zero, kEd25519Neutral, Scalar(value)))));
      }
    }
  }
}

// k * A + s * B against the same sum made from the constant-time path and
// one addition.
TEST(Ed25519DoubleScalarMultiply, MatchesSeparateMultiplications) {
  const BigNumber l = GroupOrder();
  const BigNumber values[] = {BigNumber(0),
                              BigNumber(1),
                              BigNumber(15),
                              BigNumber(16),
                              BigNumber(63),
                              BigNumber(64),
                              l - BigNumber(1),
                              l - BigNumber(64),
                              BigNumber::PowerOfTwo(252) - BigNumber(1),
                              BigNumber::PowerOfTwo(200) + BigNumber(12345)};
  const BigNumber a = BigNumber(987654321) * BigNumber::PowerOfTwo(100);
  const Ed25519Point pointA = Ed25519ScalarMultiplyBase(Scalar(a));
  for (const BigNumber& k : values) {
    for (const BigNumber& s : values) {
      SCOPED_TRACE(testing::PrintToString(k) + " " + testing::PrintToString(s));
      const BigNumber expected = (k * a + s) % l;
      EXPECT_EQ(ToByteVector(PointEncode(Ed25519DoubleScalarMultiply(Scalar(k), pointA, Scalar(s)))),
                ToByteVector(BaseMultiple(expected)));
    }
  }
}

TEST(Ed25519Point, DecodingGivesTheNegatedPoint) {
  const std::optional<Ed25519Point> negated = PointDecodeNegated(FromHexArray<32>(kBase));
  ASSERT_TRUE(negated.has_value());
  EXPECT_EQ(ToByteVector(PointEncode(ToPartial(*negated))),
            FromHex("58666666666666666666666666666666666666666666666666666666666666e6"));
  const std::optional<Ed25519Point> neutral = PointDecodeNegated(FromHexArray<32>(kNeutral));
  ASSERT_TRUE(neutral.has_value());
  EXPECT_EQ(ToByteVector(PointEncode(ToPartial(*neutral))), FromHex(kNeutral));
}

// What RFC 8032 refuses: y of p or more, x = 0 with the sign bit set, and a y
// with no x on the curve.
TEST(Ed25519Point, DecodingRefusesWhatTheRfcRefuses) {
  struct Case {
    const char* encoding;
    bool decodes;
  };
  const Case cases[] = {
      {kNeutral, true},                                                             // y = 1
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},   // y = p - 1, x = 0
      {"0000000000000000000000000000000000000000000000000000000000000000", true},   // y = 0, x = sqrt(-1)
      {"0000000000000000000000000000000000000000000000000000000000000080", true},   // and its negation
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // y = p
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // y = p + 1
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},  // y = 2^255 - 1
      {"0100000000000000000000000000000000000000000000000000000000000080", false},  // y = 1, x = 0, sign
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", false},  // y = p - 1, sign
      {"0200000000000000000000000000000000000000000000000000000000000000", false},  // y = 2: no x
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    const std::optional<Ed25519Point> point = PointDecodeNegated(FromHexArray<32>(c.encoding));
    EXPECT_EQ(point.has_value(), c.decodes);
    if (point) {
      // Negating back and encoding gives the input again.
      const Ed25519Point back = {FeNeg(point->X), point->Y, point->Z, FeNeg(point->T)};
      EXPECT_EQ(ToByteVector(PointEncode(ToPartial(back))), FromHex(c.encoding));
    }
  }
}

}  // namespace

}  // namespace zuza
