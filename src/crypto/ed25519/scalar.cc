#include "crypto/ed25519/scalar.h"

namespace zuza {

namespace {

using Wide = unsigned __int128;

constexpr uint64_t kMask56 = (uint64_t{1} << 56) - 1;
constexpr uint64_t kMask40 = (uint64_t{1} << 40) - 1;

// L and mu = floor(2^512 / L), radix 2^56.
constexpr uint64_t kL[5] = {0x12631a5cf5d3ed, 0xf9dea2f79cd658, 0x14de, 0, 0x10000000};
constexpr uint64_t kMu[5] = {0x9ce5a30a2c131b, 0x215d086329a7ed, 0xffffffffeb2106, 0xffffffffffffff,
                             0xfffffffff};

// An unreduced value below 2^512 in ten 56-bit limbs.
using WideLimbs = std::array<uint64_t, 10>;

// r - L when that does not go below zero, else r, chosen by mask. r < 2^280.
Ed25519Scalar SubtractLIfNotBelow(const Ed25519Scalar& r) {
  Ed25519Scalar t{};
  uint64_t borrow = 0;
  for (int i = 0; i < 5; ++i) {
    const uint64_t difference = r.limb[i] - kL[i] - borrow;
    borrow = difference >> 63;
    t.limb[i] = difference & kMask56;
  }
  const uint64_t keepR = 0 - borrow;  // all ones when r < L
  Ed25519Scalar result{};
  for (int i = 0; i < 5; ++i) result.limb[i] = t.limb[i] ^ ((t.limb[i] ^ r.limb[i]) & keepR);
  return result;
}

// Column sums of a * b carried into 56-bit limbs; only the first `count` limbs.
template <size_t count>
std::array<uint64_t, count> MultiplyLimbs(const uint64_t (&a)[5], const uint64_t (&b)[5]) {
  std::array<uint64_t, count> out{};
  Wide carry = 0;
  for (size_t k = 0; k < count; ++k) {
    Wide column = carry;
    for (size_t i = 0; i < 5; ++i) {
      if (k >= i && k - i < 5) column += static_cast<Wide>(a[i]) * b[k - i];
    }
    out[k] = static_cast<uint64_t>(column) & kMask56;
    carry = column >> 56;
  }
  return out;
}

// x mod L for x < 2^512. With q = floor(floor(x / 2^248) * mu / 2^264), the
// quotient is at most two short, so x - q*L lies in [0, 3L) and two
// conditional subtractions finish it. That difference is below 2^264, so it
// is computed modulo 2^264 throughout.
Ed25519Scalar BarrettReduce(const WideLimbs& x) {
  uint64_t q1[5];
  for (int i = 0; i < 5; ++i) q1[i] = (x[4 + i] >> 24 | x[5 + i] << 32) & kMask56;
  const std::array<uint64_t, 10> q2 = MultiplyLimbs<10>(q1, kMu);
  uint64_t q3[5];
  for (int i = 0; i < 5; ++i) q3[i] = (q2[4 + i] >> 40 | q2[5 + i] << 16) & kMask56;
  const std::array<uint64_t, 5> r2 = MultiplyLimbs<5>(q3, kL);

  Ed25519Scalar r{};
  uint64_t borrow = 0;
  for (int i = 0; i < 5; ++i) {
    const uint64_t difference = x[i] - r2[i] - borrow;
    borrow = difference >> 63;
    r.limb[i] = difference & kMask56;
  }
  r.limb[4] &= kMask40;
  return SubtractLIfNotBelow(SubtractLIfNotBelow(r));
}

template <size_t size>
Ed25519Scalar ReduceBytes(std::span<const uint8_t, size> bytes) {
  WideLimbs x{};
  for (size_t i = 0; i < size; ++i) x[i / 7] |= uint64_t{bytes[i]} << (8 * (i % 7));
  return BarrettReduce(x);
}

}  // namespace

Ed25519Scalar ScFromBytes(std::span<const uint8_t, 32> bytes) {
  return ReduceBytes(bytes);
}

Ed25519Scalar ScFromBytes(std::span<const uint8_t, 64> bytes) {
  return ReduceBytes(bytes);
}

Ed25519Scalar ScMul(const Ed25519Scalar& a, const Ed25519Scalar& b) {
  return BarrettReduce(MultiplyLimbs<10>(a.limb, b.limb));
}

Ed25519Scalar ScAdd(const Ed25519Scalar& a, const Ed25519Scalar& b) {
  // Below 2L < 2^254: limb 4 takes the last carry without overflowing.
  Ed25519Scalar sum{};
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    const uint64_t limb = a.limb[i] + b.limb[i] + carry;
    carry = limb >> 56;
    sum.limb[i] = limb & kMask56;
  }
  sum.limb[4] = a.limb[4] + b.limb[4] + carry;
  return SubtractLIfNotBelow(sum);
}

std::array<uint8_t, 32> ScToBytes(const Ed25519Scalar& s) {
  std::array<uint8_t, 32> bytes{};
  for (size_t i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(s.limb[i / 7] >> (8 * (i % 7)));
  return bytes;
}

bool ScIsCanonical(std::span<const uint8_t, 32> bytes) {
  const std::array<uint8_t, 32> order = ScToBytes(Ed25519Scalar{{kL[0], kL[1], kL[2], kL[3], kL[4]}});
  for (int i = 31; i >= 0; --i) {
    if (bytes[i] != order[i]) return bytes[i] < order[i];
  }
  return false;
}

}  // namespace zuza
