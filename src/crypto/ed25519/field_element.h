#pragma once
// Ed25519FieldElement: integers modulo p = 2^255 - 19 in five unsigned 64-bit
// limbs of radix 2^51, and the arithmetic the curve needs on them.
//
// Limbs are reduced only loosely between operations. The bounds that hold:
// - "carried": every limb below 2^51 + 2^18. FeMul, FeSquare, FeSub, FeNeg
//   and FeFromBytes give carried values.
// - FeAdd does not carry: the sum of two carried values stays below 2^53.
// - FeMul and FeSquare take limbs below 2^54 (up to four carried values
//   added); FeSub takes a subtrahend with limbs below 2^53 - 76, the smallest
//   limb of 4p (up to two carried values added).
//
// Nothing here branches on or indexes by a value, so all of it is constant
// time. All of it is constexpr as well: the curve constants and the base-point
// tables are computed by the compiler from the same code that runs.

#include <array>
#include <cstdint>
#include <span>

namespace zuza {

struct Ed25519FieldElement {
  uint64_t limb[5];
};

inline constexpr uint64_t kFeLimbMask = (uint64_t{1} << 51) - 1;

constexpr Ed25519FieldElement FeFromInt(uint64_t value) {
  return {{value & kFeLimbMask, value >> 51, 0, 0, 0}};
}

inline constexpr Ed25519FieldElement kFeZero = FeFromInt(0);
inline constexpr Ed25519FieldElement kFeOne = FeFromInt(1);

// Bit 255 is ignored and there is no range check: a value in [p, 2^255)
// stands for that value minus p.
constexpr Ed25519FieldElement FeFromBytes(std::span<const uint8_t, 32> bytes) {
  uint64_t word[4] = {};
  for (int i = 0; i < 32; ++i) word[i / 8] |= uint64_t{bytes[i]} << (8 * (i % 8));
  return {{word[0] & kFeLimbMask, (word[0] >> 51 | word[1] << 13) & kFeLimbMask,
           (word[1] >> 38 | word[2] << 26) & kFeLimbMask, (word[2] >> 25 | word[3] << 39) & kFeLimbMask,
           (word[3] >> 12) & kFeLimbMask}};
}

// One carry pass; the carry out of limb 4 comes back as 19 times itself.
constexpr void FeCarry(Ed25519FieldElement& f) {
  for (int i = 0; i < 4; ++i) {
    f.limb[i + 1] += f.limb[i] >> 51;
    f.limb[i] &= kFeLimbMask;
  }
  const uint64_t top = f.limb[4] >> 51;
  f.limb[4] &= kFeLimbMask;
  f.limb[0] += 19 * top;
}

// The canonical encoding: fully reduced into [0, p), little-endian, bit 255 clear.
constexpr std::array<uint8_t, 32> FeToBytes(Ed25519FieldElement f) {
  // Two passes leave every limb below 2^51, so the value is below 2^255 < 2p.
  FeCarry(f);
  FeCarry(f);
  // q is 1 exactly when the value is p or more: then value + 19 reaches 2^255.
  uint64_t q = (f.limb[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (f.limb[i] + q) >> 51;
  // Adding 19q and dropping bit 255 subtracts q * p.
  f.limb[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    f.limb[i + 1] += f.limb[i] >> 51;
    f.limb[i] &= kFeLimbMask;
  }
  f.limb[4] &= kFeLimbMask;
  const uint64_t word[4] = {f.limb[0] | f.limb[1] << 51, f.limb[1] >> 13 | f.limb[2] << 38,
                            f.limb[2] >> 26 | f.limb[3] << 25, f.limb[3] >> 39 | f.limb[4] << 12};
  std::array<uint8_t, 32> bytes{};
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(word[i / 8] >> (8 * (i % 8)));
  return bytes;
}

constexpr Ed25519FieldElement FeAdd(const Ed25519FieldElement& a, const Ed25519FieldElement& b) {
  Ed25519FieldElement r{};
  for (int i = 0; i < 5; ++i) r.limb[i] = a.limb[i] + b.limb[i];
  return r;
}

// a + 4p - b, so that no limb goes below zero, then carried.
constexpr Ed25519FieldElement FeSub(const Ed25519FieldElement& a, const Ed25519FieldElement& b) {
  constexpr uint64_t kFourP0 = 0x1fffffffffffb4;
  constexpr uint64_t kFourP = 0x1ffffffffffffc;
  Ed25519FieldElement r{};
  r.limb[0] = a.limb[0] + kFourP0 - b.limb[0];
  for (int i = 1; i < 5; ++i) r.limb[i] = a.limb[i] + kFourP - b.limb[i];
  FeCarry(r);
  return r;
}

constexpr Ed25519FieldElement FeNeg(const Ed25519FieldElement& a) {
  return FeSub(kFeZero, a);
}

namespace fe_detail {

using Wide = unsigned __int128;

constexpr Wide Product(uint64_t a, uint64_t b) {
  return static_cast<Wide>(a) * b;
}

// Carries five 128-bit column sums down to 51-bit limbs.
constexpr Ed25519FieldElement CarryColumns(Wide r0, Wide r1, Wide r2, Wide r3, Wide r4) {
  r1 += static_cast<uint64_t>(r0 >> 51);
  r2 += static_cast<uint64_t>(r1 >> 51);
  r3 += static_cast<uint64_t>(r2 >> 51);
  r4 += static_cast<uint64_t>(r3 >> 51);
  // Below 2^111 with inputs below 2^54, so 19 times the carry fits in 64 bits.
  const uint64_t top = static_cast<uint64_t>(r4 >> 51);
  Ed25519FieldElement f{{(static_cast<uint64_t>(r0) & kFeLimbMask) + 19 * top,
                         static_cast<uint64_t>(r1) & kFeLimbMask, static_cast<uint64_t>(r2) & kFeLimbMask,
                         static_cast<uint64_t>(r3) & kFeLimbMask, static_cast<uint64_t>(r4) & kFeLimbMask}};
  f.limb[1] += f.limb[0] >> 51;
  f.limb[0] &= kFeLimbMask;
  return f;
}

}  // namespace fe_detail

// Terms reaching 2^255 are folded back with the factor 19.
constexpr Ed25519FieldElement FeMul(const Ed25519FieldElement& a, const Ed25519FieldElement& b) {
  using fe_detail::Product;
  const uint64_t* x = a.limb;
  const uint64_t* y = b.limb;
  const uint64_t y1 = 19 * y[1], y2 = 19 * y[2], y3 = 19 * y[3], y4 = 19 * y[4];
  return fe_detail::CarryColumns(
      Product(x[0], y[0]) + Product(x[1], y4) + Product(x[2], y3) + Product(x[3], y2) + Product(x[4], y1),
      Product(x[0], y[1]) + Product(x[1], y[0]) + Product(x[2], y4) + Product(x[3], y3) + Product(x[4], y2),
      Product(x[0], y[2]) + Product(x[1], y[1]) + Product(x[2], y[0]) + Product(x[3], y4) + Product(x[4], y3),
      Product(x[0], y[3]) + Product(x[1], y[2]) + Product(x[2], y[1]) + Product(x[3], y[0]) +
          Product(x[4], y4),
      Product(x[0], y[4]) + Product(x[1], y[3]) + Product(x[2], y[2]) + Product(x[3], y[1]) +
          Product(x[4], y[0]));
}

constexpr Ed25519FieldElement FeSquare(const Ed25519FieldElement& a) {
  using fe_detail::Product;
  const uint64_t* x = a.limb;
  const uint64_t d0 = 2 * x[0], d1 = 2 * x[1];
  const uint64_t x3_19 = 19 * x[3], x4_19 = 19 * x[4];
  return fe_detail::CarryColumns(Product(x[0], x[0]) + Product(2 * x[1], x4_19) + Product(2 * x[2], x3_19),
                                 Product(d0, x[1]) + Product(2 * x[2], x4_19) + Product(x[3], x3_19),
                                 Product(d0, x[2]) + Product(x[1], x[1]) + Product(2 * x[3], x4_19),
                                 Product(d0, x[3]) + Product(d1, x[2]) + Product(x[4], x4_19),
                                 Product(d0, x[4]) + Product(d1, x[3]) + Product(x[2], x[2]));
}

// a^(2^n), n >= 1.
constexpr Ed25519FieldElement FeSquareTimes(Ed25519FieldElement a, int n) {
  for (int i = 0; i < n; ++i) a = FeSquare(a);
  return a;
}

namespace fe_detail {

struct PowerChain {
  Ed25519FieldElement z11;       // z^11
  Ed25519FieldElement z2_250_1;  // z^(2^250 - 1)
};

// The fixed chain both exponentiations share: squaring runs of 5, 10, 20, 10,
// 50, 100 and 50, each followed by one multiplication.
constexpr PowerChain RaiseTo2To250Minus1(const Ed25519FieldElement& z) {
  const Ed25519FieldElement z2 = FeSquare(z);
  const Ed25519FieldElement z9 = FeMul(z, FeSquareTimes(z2, 2));
  const Ed25519FieldElement z11 = FeMul(z2, z9);
  const Ed25519FieldElement z2_5_1 = FeMul(z9, FeSquare(z11));  // z^31
  const Ed25519FieldElement z2_10_1 = FeMul(FeSquareTimes(z2_5_1, 5), z2_5_1);
  const Ed25519FieldElement z2_20_1 = FeMul(FeSquareTimes(z2_10_1, 10), z2_10_1);
  const Ed25519FieldElement z2_40_1 = FeMul(FeSquareTimes(z2_20_1, 20), z2_20_1);
  const Ed25519FieldElement z2_50_1 = FeMul(FeSquareTimes(z2_40_1, 10), z2_10_1);
  const Ed25519FieldElement z2_100_1 = FeMul(FeSquareTimes(z2_50_1, 50), z2_50_1);
  const Ed25519FieldElement z2_200_1 = FeMul(FeSquareTimes(z2_100_1, 100), z2_100_1);
  return {z11, FeMul(FeSquareTimes(z2_200_1, 50), z2_50_1)};
}

}  // namespace fe_detail

// z^(p - 2) = z^(2^255 - 21), the inverse of z (0 for 0): 254 squarings, 11 multiplications.
constexpr Ed25519FieldElement FeInvert(const Ed25519FieldElement& z) {
  const fe_detail::PowerChain chain = fe_detail::RaiseTo2To250Minus1(z);
  return FeMul(FeSquareTimes(chain.z2_250_1, 5), chain.z11);
}

// z^((p - 5) / 8) = z^(2^252 - 3), the power square roots are taken with.
constexpr Ed25519FieldElement FePow22523(const Ed25519FieldElement& z) {
  return FeMul(FeSquareTimes(fe_detail::RaiseTo2To250Minus1(z).z2_250_1, 2), z);
}

// Whole bytes of the canonical encoding compared, no early exit.
constexpr bool FeIsZero(const Ed25519FieldElement& f) {
  uint8_t any = 0;
  for (uint8_t byte : FeToBytes(f)) any |= byte;
  return any == 0;
}

// The low bit of the canonical value, the "sign" of x in a point encoding.
constexpr uint8_t FeIsNegative(const Ed25519FieldElement& f) {
  return FeToBytes(f)[0] & 1;
}

// mask is all ones (take b) or zero (keep a).
constexpr Ed25519FieldElement FeSelect(const Ed25519FieldElement& a, const Ed25519FieldElement& b,
                                       uint64_t mask) {
  Ed25519FieldElement r{};
  for (int i = 0; i < 5; ++i) r.limb[i] = a.limb[i] ^ ((a.limb[i] ^ b.limb[i]) & mask);
  return r;
}

// d = -121665 / 121666, 2d and sqrt(-1) = 2^((p - 1) / 4), with (p - 1) / 4 = 2 * (2^252 - 3) + 1.
inline constexpr Ed25519FieldElement kFeD = FeMul(FeNeg(FeFromInt(121665)), FeInvert(FeFromInt(121666)));
inline constexpr Ed25519FieldElement kFeD2 = FeAdd(kFeD, kFeD);
inline constexpr Ed25519FieldElement kFeSqrtM1 = FeMul(FeSquare(FePow22523(FeFromInt(2))), FeFromInt(2));

}  // namespace zuza
