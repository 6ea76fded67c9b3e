#include "crypto/ed25519/double_scalar_multiply.h"

#include <array>

#include "crypto/ed25519/base_table.h"

namespace zuza {

namespace {

using WindowDigits = std::array<int8_t, 256>;

// Signed digits, odd or zero and within [-(2^(w-1) - 1), 2^(w-1) - 1], with
// scalar = sum of digit_i * 2^i: each nonzero digit absorbs the bits up to
// six places above it for as long as the sum stays in range.
WindowDigits RecodeSlidingWindow(const Ed25519Scalar& scalar, int width) {
  const int bound = (1 << (width - 1)) - 1;
  WindowDigits digits{};
  for (int i = 0; i < 256; ++i) digits[i] = static_cast<int8_t>((scalar.limb[i / 56] >> (i % 56)) & 1);
  for (int j = 0; j < 256; ++j) {
    if (digits[j] == 0) continue;
    for (int b = 1; b <= 6 && j + b < 256; ++b) {
      if (digits[j + b] == 0) continue;
      const int shifted = digits[j + b] << b;
      if (digits[j] + shifted <= bound) {
        digits[j] = static_cast<int8_t>(digits[j] + shifted);
        digits[j + b] = 0;
      } else if (digits[j] - shifted >= -bound) {
        digits[j] = static_cast<int8_t>(digits[j] - shifted);
        for (int c = j + b; c < 256; ++c) {
          if (digits[c] == 0) {
            digits[c] = 1;
            break;
          }
          digits[c] = 0;
        }
      } else {
        break;
      }
    }
  }
  return digits;
}

}  // namespace

Ed25519PartialPoint Ed25519DoubleScalarMultiply(const Ed25519Scalar& k, const Ed25519Point& a,
                                                const Ed25519Scalar& s) {
  const WindowDigits kDigits = RecodeSlidingWindow(k, 5);
  const WindowDigits sDigits = RecodeSlidingWindow(s, 7);

  // A, 3A, ..., 15A.
  std::array<Ed25519CachedPoint, 8> multiples;
  multiples[0] = ToCached(a);
  const Ed25519CachedPoint twice = ToCached(ToFull(PointDouble(ToPartial(a))));
  Ed25519Point odd = a;
  for (size_t i = 1; i < multiples.size(); ++i) {
    odd = ToFull(PointAdd(odd, twice));
    multiples[i] = ToCached(odd);
  }

  int top = 255;
  while (top >= 0 && kDigits[top] == 0 && sDigits[top] == 0) --top;
  Ed25519PartialPoint r = ToPartial(kEd25519Neutral);
  for (int i = top; i >= 0; --i) {
    Ed25519CompletedPoint t = PointDouble(r);
    if (kDigits[i] > 0) {
      t = PointAdd(ToFull(t), multiples[kDigits[i] / 2]);
    } else if (kDigits[i] < 0) {
      t = PointAdd(ToFull(t), Negated(multiples[-kDigits[i] / 2]));
    }
    if (sDigits[i] > 0) {
      t = PointAdd(ToFull(t), Ed25519BaseOddMultiples[sDigits[i] / 2]);
    } else if (sDigits[i] < 0) {
      t = PointAdd(ToFull(t), Negated(Ed25519BaseOddMultiples[-sDigits[i] / 2]));
    }
    r = ToPartial(t);
  }
  return r;
}

}  // namespace zuza
