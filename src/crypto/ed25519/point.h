#pragma once
// Points of the twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 in the
// extended coordinates of Hisil, Wong, Carter and Dawson, the forms a point
// takes between operations, and their 32-byte encoding.
//
// A doubling or an addition ends in an Ed25519CompletedPoint; the next step
// decides how much of it to finish: a full Ed25519Point (four
// multiplications) when an addition follows, the partial form (three) when
// only a doubling follows, since doubling does not read T. Addends come as an
// Ed25519CachedPoint (projective) or an Ed25519PrecomputedPoint (affine, the
// base-point tables).
//
// Constant time and constexpr like the field arithmetic, except for decoding,
// which only ever sees public keys.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "crypto/ed25519/field_element.h"

namespace zuza {

// x = X/Z, y = Y/Z, x*y = T/Z.
struct Ed25519Point {
  Ed25519FieldElement X, Y, Z, T;
};

// x = X/Z, y = Y/Z; what a doubling needs.
struct Ed25519PartialPoint {
  Ed25519FieldElement X, Y, Z;
};

// x = E/G, y = H/F: the result of a doubling or an addition before its final
// multiplications.
struct Ed25519CompletedPoint {
  Ed25519FieldElement E, F, G, H;
};

// The affine addend (y - x, y + x, 2*d*x*y).
struct Ed25519PrecomputedPoint {
  Ed25519FieldElement yMinusX, yPlusX, xy2d;
};

// The projective addend (Y - X, Y + X, Z, 2*d*T).
struct Ed25519CachedPoint {
  Ed25519FieldElement YminusX, YplusX, Z, T2d;
};

inline constexpr Ed25519Point kEd25519Neutral = {kFeZero, kFeOne, kFeOne, kFeZero};

constexpr Ed25519Point ToFull(const Ed25519CompletedPoint& p) {
  return {FeMul(p.E, p.F), FeMul(p.G, p.H), FeMul(p.F, p.G), FeMul(p.E, p.H)};
}

constexpr Ed25519PartialPoint ToPartial(const Ed25519CompletedPoint& p) {
  return {FeMul(p.E, p.F), FeMul(p.G, p.H), FeMul(p.F, p.G)};
}

constexpr Ed25519PartialPoint ToPartial(const Ed25519Point& p) {
  return {p.X, p.Y, p.Z};
}

constexpr Ed25519CachedPoint ToCached(const Ed25519Point& p) {
  return {FeSub(p.Y, p.X), FeAdd(p.Y, p.X), p.Z, FeMul(p.T, kFeD2)};
}

// The doubling of the a = -1 curve, every intermediate negated so that it
// needs no negation of its own; the negations cancel in the products.
constexpr Ed25519CompletedPoint PointDouble(const Ed25519PartialPoint& p) {
  const Ed25519FieldElement a = FeSquare(p.X);
  const Ed25519FieldElement b = FeSquare(p.Y);
  const Ed25519FieldElement zz = FeSquare(p.Z);
  const Ed25519FieldElement c = FeAdd(zz, zz);
  const Ed25519FieldElement h = FeAdd(a, b);
  const Ed25519FieldElement e = FeSub(h, FeSquare(FeAdd(p.X, p.Y)));
  const Ed25519FieldElement g = FeSub(a, b);
  return {e, FeAdd(c, g), g, h};
}

// p + q where q's Z-coordinate times 2 is zz2 (2*Z for a cached addend, 2 for
// a precomputed one).
constexpr Ed25519CompletedPoint AddWith(const Ed25519Point& p, const Ed25519FieldElement& qYminusX,
                                        const Ed25519FieldElement& qYplusX, const Ed25519FieldElement& qT2d,
                                        const Ed25519FieldElement& zz2) {
  const Ed25519FieldElement a = FeMul(FeSub(p.Y, p.X), qYminusX);
  const Ed25519FieldElement b = FeMul(FeAdd(p.Y, p.X), qYplusX);
  const Ed25519FieldElement c = FeMul(p.T, qT2d);
  return {FeSub(b, a), FeSub(zz2, c), FeAdd(zz2, c), FeAdd(b, a)};
}

constexpr Ed25519CompletedPoint PointAdd(const Ed25519Point& p, const Ed25519CachedPoint& q) {
  const Ed25519FieldElement zz = FeMul(p.Z, q.Z);
  return AddWith(p, q.YminusX, q.YplusX, q.T2d, FeAdd(zz, zz));
}

constexpr Ed25519CompletedPoint PointAdd(const Ed25519Point& p, const Ed25519PrecomputedPoint& q) {
  return AddWith(p, q.yMinusX, q.yPlusX, q.xy2d, FeAdd(p.Z, p.Z));
}

// -(x, y) = (-x, y): y - x and y + x trade places and x*y changes sign.
constexpr Ed25519CachedPoint Negated(const Ed25519CachedPoint& q) {
  return {q.YplusX, q.YminusX, q.Z, FeNeg(q.T2d)};
}

constexpr Ed25519PrecomputedPoint Negated(const Ed25519PrecomputedPoint& q) {
  return {q.yPlusX, q.yMinusX, FeNeg(q.xy2d)};
}

// y in canonical form with the low bit of x in bit 255.
constexpr std::array<uint8_t, 32> PointEncode(const Ed25519PartialPoint& p) {
  const Ed25519FieldElement zInverse = FeInvert(p.Z);
  const Ed25519FieldElement x = FeMul(p.X, zInverse);
  std::array<uint8_t, 32> bytes = FeToBytes(FeMul(p.Y, zInverse));
  bytes[31] |= static_cast<uint8_t>(FeIsNegative(x) << 7);
  return bytes;
}

// The negation of the encoded point, or nothing for an encoding that RFC 8032
// refuses: y of p or more, no x for y, or x = 0 with the sign bit set.
constexpr std::optional<Ed25519Point> PointDecodeNegated(std::span<const uint8_t, 32> bytes) {
  const uint8_t sign = bytes[31] >> 7;
  const Ed25519FieldElement y = FeFromBytes(bytes);
  std::array<uint8_t, 32> canonical = FeToBytes(y);
  canonical[31] |= static_cast<uint8_t>(sign << 7);
  for (int i = 0; i < 32; ++i) {
    if (canonical[i] != bytes[i]) return std::nullopt;
  }
  // x^2 = u / v; x = u v^3 (u v^7)^((p - 5) / 8) is a root of it or of -u / v.
  const Ed25519FieldElement yy = FeSquare(y);
  const Ed25519FieldElement u = FeSub(yy, kFeOne);
  const Ed25519FieldElement v = FeAdd(FeMul(kFeD, yy), kFeOne);
  const Ed25519FieldElement v3 = FeMul(FeSquare(v), v);
  const Ed25519FieldElement uv7 = FeMul(FeMul(FeSquare(v3), v), u);
  Ed25519FieldElement x = FeMul(FeMul(u, v3), FePow22523(uv7));
  const Ed25519FieldElement vxx = FeMul(v, FeSquare(x));
  if (!FeIsZero(FeSub(vxx, u))) {
    if (!FeIsZero(FeAdd(vxx, u))) return std::nullopt;
    x = FeMul(x, kFeSqrtM1);
  }
  if (sign == 1 && FeIsZero(x)) return std::nullopt;
  // Opposite parity to the encoding: the negated point.
  if (FeIsNegative(x) == sign) x = FeNeg(x);
  return Ed25519Point{x, y, kFeOne, FeMul(x, y)};
}

}  // namespace zuza
