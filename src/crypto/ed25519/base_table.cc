#include "crypto/ed25519/base_table.h"

#include <algorithm>

namespace zuza {

namespace {

constexpr Ed25519FieldElement Reduced(const Ed25519FieldElement& f) {
  const std::array<uint8_t, 32> bytes = FeToBytes(f);
  return FeFromBytes(bytes);
}

constexpr Ed25519Point BasePoint() {
  std::array<uint8_t, 32> encoding = FeToBytes(FeMul(FeFromInt(4), FeInvert(FeFromInt(5))));
  const Ed25519Point negated = *PointDecodeNegated(encoding);
  return {FeNeg(negated.X), negated.Y, negated.Z, FeNeg(negated.T)};
}

constexpr Ed25519Point Double(const Ed25519Point& p) {
  return ToFull(PointDouble(ToPartial(p)));
}

// Affine addends of many points with a single inversion (Montgomery's trick):
// the compiler's evaluation of an inversion per entry would take minutes. The
// factor of x*y is 2*d, or 2 where twoXY says so.
template <size_t N>
constexpr std::array<Ed25519PrecomputedPoint, N> ToPrecomputed(const std::array<Ed25519Point, N>& points,
                                                               const std::array<bool, N>& twoXY) {
  std::array<Ed25519FieldElement, N> prefix{};
  Ed25519FieldElement product = kFeOne;
  for (size_t i = 0; i < N; ++i) {
    prefix[i] = product;
    product = FeMul(product, points[i].Z);
  }
  Ed25519FieldElement inverse = FeInvert(product);  // of Z_0 * ... * Z_i, going down
  std::array<Ed25519PrecomputedPoint, N> result{};
  for (size_t i = N; i-- > 0;) {
    const Ed25519FieldElement zInverse = FeMul(inverse, prefix[i]);
    inverse = FeMul(inverse, points[i].Z);
    const Ed25519FieldElement x = FeMul(points[i].X, zInverse);
    const Ed25519FieldElement y = FeMul(points[i].Y, zInverse);
    result[i] = {Reduced(FeSub(y, x)), Reduced(FeAdd(y, x)),
                 Reduced(FeMul(FeMul(x, y), twoXY[i] ? FeFromInt(2) : kFeD2))};
  }
  return result;
}

constexpr std::array<std::array<Ed25519BaseTableEntry, 8>, 32> MakeBaseTable() {
  std::array<Ed25519Point, 256> points{};
  std::array<bool, 256> twoXY{};
  Ed25519Point rowBase = BasePoint();
  for (int i = 0; i < 32; ++i) {
    const Ed25519CachedPoint step = ToCached(rowBase);
    Ed25519Point multiple = rowBase;
    for (int j = 0; j < 8; ++j) {
      points[8 * i + j] = multiple;
      twoXY[8 * i + j] = i == 0;
      multiple = ToFull(PointAdd(multiple, step));
    }
    for (int k = 0; k < 8; ++k) rowBase = Double(rowBase);
  }
  const std::array<Ed25519PrecomputedPoint, 256> entries = ToPrecomputed(points, twoXY);
  std::array<std::array<Ed25519BaseTableEntry, 8>, 32> table{};
  for (int i = 0; i < 256; ++i) {
    const Ed25519PrecomputedPoint& entry = entries[i];
    const std::array<uint8_t, 32> parts[3] = {FeToBytes(entry.yMinusX), FeToBytes(entry.yPlusX),
                                              FeToBytes(entry.xy2d)};
    for (int k = 0; k < 3; ++k)
      std::copy(parts[k].begin(), parts[k].end(), table[i / 8][i % 8].begin() + 32 * k);
  }
  return table;
}

constexpr std::array<Ed25519PrecomputedPoint, 32> MakeOddMultiples() {
  std::array<Ed25519Point, 32> points{};
  const Ed25519Point base = BasePoint();
  const Ed25519CachedPoint twice = ToCached(Double(base));
  Ed25519Point multiple = base;
  for (Ed25519Point& point : points) {
    point = multiple;
    multiple = ToFull(PointAdd(multiple, twice));
  }
  return ToPrecomputed(points, std::array<bool, 32>{});
}

}  // namespace

constinit const std::array<std::array<Ed25519BaseTableEntry, 8>, 32> Ed25519BaseTable = MakeBaseTable();
constinit const std::array<Ed25519PrecomputedPoint, 32> Ed25519BaseOddMultiples = MakeOddMultiples();

}  // namespace zuza
