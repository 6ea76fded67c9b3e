#pragma once
// Ed25519Scalar: integers modulo the group order
// L = 2^252 + 27742317777372353535851937790883648493, in five unsigned 64-bit
// limbs of radix 2^56 (limb 4 holds the bits from 224 up). Every scalar these
// functions return is fully reduced, below L.
//
// Secret scalars pass through here, so reduction, multiplication and addition
// run in constant time: the conditional subtractions of L keep or drop their
// result by a mask.

#include <array>
#include <cstdint>
#include <span>

namespace zuza {

struct Ed25519Scalar {
  uint64_t limb[5];
};

// A little-endian string reduced modulo L (Barrett reduction).
Ed25519Scalar ScFromBytes(std::span<const uint8_t, 32> bytes);
Ed25519Scalar ScFromBytes(std::span<const uint8_t, 64> bytes);

Ed25519Scalar ScMul(const Ed25519Scalar& a, const Ed25519Scalar& b);
Ed25519Scalar ScAdd(const Ed25519Scalar& a, const Ed25519Scalar& b);

std::array<uint8_t, 32> ScToBytes(const Ed25519Scalar& s);

// True when the 32 little-endian bytes are below L. Variable time: only for
// public values.
bool ScIsCanonical(std::span<const uint8_t, 32> bytes);

}  // namespace zuza
