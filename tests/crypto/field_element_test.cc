#include "crypto/ed25519/field_element.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "crypto/big_number.h"
#include "crypto/test_hex.h"

namespace zuza {

namespace {

BigNumber FieldValue(const Ed25519FieldElement& f) {
  return BigNumber::FromLimbs(f.limb, 51) % FieldPrime();
}

BigNumber Canonical(const Ed25519FieldElement& f) {
  return BigNumber::FromLittleEndian(FeToBytes(f));
}

// Limbs anywhere below the bound, with the bound itself (minus one) and the
// values around 2^51 more often than chance would pick them.
Ed25519FieldElement RandomLoose(std::mt19937_64& random, uint64_t bound) {
  Ed25519FieldElement f{};
  for (uint64_t& limb : f.limb) {
    switch (random() % 4) {
      case 0:
        limb = bound - 1;
        break;
      case 1:
        limb = (uint64_t{1} << 51) - 1 + random() % 3;
        break;
      default:
        limb = random() % bound;
    }
  }
  return f;
}

constexpr uint64_t kMulBound = uint64_t{1} << 54;                // up to four carried values added
constexpr uint64_t kSubtrahendBound = (uint64_t{1} << 53) - 76;  // 4p's smallest limb

TEST(Ed25519FieldElement, ArithmeticOnLooseLimbsMatchesBignum) {
  const BigNumber p = FieldPrime();
  std::mt19937_64 random(25519);
  for (int i = 0; i < 2000; ++i) {
    const Ed25519FieldElement a = RandomLoose(random, kMulBound);
    const Ed25519FieldElement b = RandomLoose(random, kMulBound);
    const Ed25519FieldElement small = RandomLoose(random, kSubtrahendBound);
    SCOPED_TRACE(i);
    EXPECT_EQ(Canonical(FeMul(a, b)), (FieldValue(a) * FieldValue(b)) % p);
    EXPECT_EQ(Canonical(FeSquare(a)), (FieldValue(a) * FieldValue(a)) % p);
    EXPECT_EQ(Canonical(FeAdd(small, small)), (FieldValue(small) + FieldValue(small)) % p);
    EXPECT_EQ(Canonical(FeSub(a, small)), (FieldValue(a) - FieldValue(small)) % p);
    EXPECT_EQ(Canonical(FeNeg(small)), (BigNumber(0) - FieldValue(small)) % p);
    // Results are carried: fit for any further operation.
    for (const Ed25519FieldElement& r : {FeMul(a, b), FeSquare(a), FeSub(a, small)}) {
      for (uint64_t limb : r.limb) EXPECT_LT(limb, (uint64_t{1} << 51) + (1 << 18));
    }
  }
}

TEST(Ed25519FieldElement, PowersMatchBignum) {
  const BigNumber p = FieldPrime();
  const BigNumber inverseExponent = p - BigNumber(2);
  const BigNumber rootPower = BigNumber::PowerOfTwo(252) - BigNumber(3);  // (p - 5) / 8
  std::mt19937_64 random(8032);
  for (int i = 0; i < 200; ++i) {
    const Ed25519FieldElement z = RandomLoose(random, kMulBound);
    SCOPED_TRACE(i);
    EXPECT_EQ(Canonical(FeInvert(z)), FieldValue(z).ModExp(inverseExponent, p));
    EXPECT_EQ(Canonical(FePow22523(z)), FieldValue(z).ModExp(rootPower, p));
  }
  EXPECT_TRUE(FeIsZero(FeInvert(kFeZero)));
}

// The curve constants, as RFC 8032 gives them in decimal.
TEST(Ed25519FieldElement, Constants) {
  EXPECT_EQ(ToByteVector(FeToBytes(kFeD)),
            FromHex("a3785913ca4deb75abd841414d0a700098e879777940c78c73fe6f2bee6c0352"));
  EXPECT_EQ(ToByteVector(FeToBytes(kFeD2)),
            ToByteVector((Canonical(kFeD) * BigNumber(2) % FieldPrime()).ToLittleEndian<32>()));
  EXPECT_EQ(ToByteVector(FeToBytes(kFeSqrtM1)),
            FromHex("b0a00e4a271beec478e42fad0618432fa7d7fb3d99004d2b0bdfc14f8024832b"));
  EXPECT_EQ(Canonical(FeSquare(kFeSqrtM1)), FieldPrime() - BigNumber(1));
}

// Reading ignores bit 255 and takes values from p up as value - p; writing
// always gives the canonical form.
TEST(Ed25519FieldElement, BytesInAndCanonicalBytesOut) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p - 1
       "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1
       "0100000000000000000000000000000000000000000000000000000000000000"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // 2^255 - 1
       "1200000000000000000000000000000000000000000000000000000000000000"},
      {"0100000000000000000000000000000000000000000000000000000000000080",  // bit 255 set
       "0100000000000000000000000000000000000000000000000000000000000000"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "1200000000000000000000000000000000000000000000000000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ToByteVector(FeToBytes(FeFromBytes(FromHexArray<32>(c.in)))), FromHex(c.out));
  }
}

// Values whose limbs lie at the bounds, where a reduction that stops short
// leaves p or more behind.
TEST(Ed25519FieldElement, CanonicalFormOfLooseLimbs) {
  const uint64_t max51 = (uint64_t{1} << 51) - 1;
  const Ed25519FieldElement cases[] = {
      {{max51 - 18, max51, max51, max51, max51}},  // p
      {{max51 - 17, max51, max51, max51, max51}},  // p + 1
      {{max51, max51, max51, max51, max51}},       // 2^255 - 1
      {{max51 + 1, max51, max51, max51, max51}},   // 2^255
      {{kMulBound - 1, kMulBound - 1, kMulBound - 1, kMulBound - 1, kMulBound - 1}},
      {{0, 0, 0, 0, uint64_t{1} << 51}},
  };
  for (const Ed25519FieldElement& f : cases) {
    SCOPED_TRACE(f.limb[0]);
    EXPECT_EQ(Canonical(f), FieldValue(f));
    EXPECT_EQ(FeIsZero(f), FieldValue(f) == BigNumber(0));
    EXPECT_EQ(FeIsNegative(f), BN_is_odd(FieldValue(f).get()) ? 1 : 0);
  }
}

TEST(Ed25519FieldElement, SelectTakesTheMaskedSide) {
  const Ed25519FieldElement a = FeFromInt(7);
  const Ed25519FieldElement b = FeFromInt(9);
  EXPECT_EQ(Canonical(FeSelect(a, b, 0)), BigNumber(7));
  EXPECT_EQ(Canonical(FeSelect(a, b, ~uint64_t{0})), BigNumber(9));
}

}  // namespace

}  // namespace zuza
