#include "crypto/ed25519/base_multiply.h"

#include <array>
#include <cstring>

#include "crypto/ed25519/base_table.h"

namespace zuza {

// s = sum of e_i * 16^i with signed digits e_i in [-8, 8]. Entry |e| of row i
// of the table is |e| * 256^i * B, so the odd digits are summed from the rows
// and multiplied by 16 once, then the even digits are added from the rows:
// 64 additions and 4 doublings in all.

namespace {

using Radix16Digits = std::array<int8_t, 64>;

// Digits in [-8, 7], the last in [-8, 8].
Radix16Digits RecodeSignedRadix16(const Ed25519Scalar& s) {
  Radix16Digits e{};
  for (int i = 0; i < 64; ++i) {
    const int limb = i < 56 ? i / 14 : 4;
    const int nibble = i < 56 ? i % 14 : i - 56;
    e[i] = static_cast<int8_t>((s.limb[limb] >> (4 * nibble)) & 15);
  }
  int8_t carry = 0;
  for (int i = 0; i < 63; ++i) {
    e[i] = static_cast<int8_t>(e[i] + carry);
    e[i + 1] = static_cast<int8_t>(e[i + 1] + (e[i] >> 4));
    e[i] &= 15;
    carry = static_cast<int8_t>(e[i] >> 3);
    e[i] = static_cast<int8_t>(e[i] - carry * 16);
  }
  e[63] = static_cast<int8_t>(e[63] + carry);
  return e;
}

// All ones when a == b, for small non-negative values.
uint64_t EqualMask(uint8_t a, uint8_t b) {
  return 0 - ((static_cast<uint64_t>(a ^ b) - 1) >> 63);
}

// digit * 256^row * B as an addend: all eight entries are read, 64 bits at a
// time, and the one wanted is kept by mask; a negative digit is applied by
// mask as well.
Ed25519PrecomputedPoint Select(int row, int8_t digit) {
  constexpr size_t kWords = sizeof(Ed25519BaseTableEntry) / 8;
  const uint8_t negative = static_cast<uint8_t>(digit) >> 7;
  const uint8_t magnitude = static_cast<uint8_t>((digit ^ -negative) + negative);
  uint64_t chosen[kWords] = {1, 0, 0, 0, 1};  // the neutral addend (1, 1, 0)
  for (int j = 0; j < 8; ++j) {
    const uint64_t mask = EqualMask(magnitude, static_cast<uint8_t>(j + 1));
    const uint8_t* entry = Ed25519BaseTable[row][j].data();
    for (size_t w = 0; w < kWords; ++w) {
      uint64_t word;  // the host is little-endian, as the table is
      memcpy(&word, entry + 8 * w, sizeof word);
      chosen[w] ^= (chosen[w] ^ word) & mask;
    }
  }
  Ed25519BaseTableEntry bytes;
  memcpy(bytes.data(), chosen, bytes.size());
  const std::span<const uint8_t, 96> parts(bytes);
  const Ed25519PrecomputedPoint positive = {FeFromBytes(parts.subspan<0, 32>()),
                                            FeFromBytes(parts.subspan<32, 32>()),
                                            FeFromBytes(parts.subspan<64, 32>())};
  const Ed25519PrecomputedPoint negated = Negated(positive);
  const uint64_t flip = 0 - uint64_t{negative};
  return {FeSelect(positive.yMinusX, negated.yMinusX, flip), FeSelect(positive.yPlusX, negated.yPlusX, flip),
          FeSelect(positive.xy2d, negated.xy2d, flip)};
}

}  // namespace

Ed25519Point Ed25519ScalarMultiplyBase(const Ed25519Scalar& s) {
  const Radix16Digits e = RecodeSignedRadix16(s);

  // Row 0 holds 2xy: its entry is the point (2x, 2y, 2) with T = 2xy as it stands.
  const Ed25519PrecomputedPoint first = Select(0, e[1]);
  Ed25519Point p = {FeSub(first.yPlusX, first.yMinusX), FeAdd(first.yPlusX, first.yMinusX), FeFromInt(2),
                    first.xy2d};
  for (int i = 3; i < 64; i += 2) p = ToFull(PointAdd(p, Select((i - 1) / 2, e[i])));

  Ed25519PartialPoint partial = ToPartial(p);
  for (int i = 0; i < 3; ++i) partial = ToPartial(PointDouble(partial));
  p = ToFull(PointDouble(partial));

  Ed25519PrecomputedPoint low = Select(0, e[0]);
  low.xy2d = FeMul(low.xy2d, kFeD);
  p = ToFull(PointAdd(p, low));
  for (int i = 2; i < 64; i += 2) p = ToFull(PointAdd(p, Select(i / 2, e[i])));
  return p;
}

}  // namespace zuza
