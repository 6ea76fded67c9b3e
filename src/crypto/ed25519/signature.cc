#include "crypto/ed25519/signature.h"

#include <string.h>

#include <algorithm>
#include <optional>

#include "crypto/ed25519/base_multiply.h"
#include "crypto/ed25519/double_scalar_multiply.h"
#include "crypto/ed25519/point.h"
#include "crypto/ed25519/scalar.h"
#include "crypto/ed25519/sha512.h"

namespace zuza {

namespace {

// The hash of the seed, its first half clamped: a is that half read as a
// scalar, the second half seeds the per-message nonce. Wiped when it ends.
class ExpandedSecret {
 public:
  explicit ExpandedSecret(std::span<const uint8_t, 32> seed) {
    Sha512Context context;
    Sha512Init(context);
    Sha512Update(context, seed);
    hash_ = Sha512Final(context);
    explicit_bzero(&context, sizeof context);
    hash_[0] &= 0xF8;
    hash_[31] &= 0x7F;
    hash_[31] |= 0x40;
    a_ = ScFromBytes(std::span<const uint8_t, 32>(hash_.data(), 32));
  }
  ~ExpandedSecret() {
    explicit_bzero(hash_.data(), hash_.size());
    explicit_bzero(&a_, sizeof a_);
  }
  ExpandedSecret(const ExpandedSecret&) = delete;
  ExpandedSecret& operator=(const ExpandedSecret&) = delete;

  const Ed25519Scalar& a() const { return a_; }
  std::span<const uint8_t, 32> prefix() const { return std::span<const uint8_t, 64>(hash_).subspan<32>(); }

 private:
  std::array<uint8_t, 64> hash_;
  Ed25519Scalar a_;
};

// SHA-512(R, A, message) mod L, the challenge of signing and verifying.
Ed25519Scalar Challenge(std::span<const uint8_t, 32> r, std::span<const uint8_t, 32> publicKey,
                        std::span<const uint8_t> message) {
  Sha512Context context;
  Sha512Init(context);
  Sha512Update(context, r);
  Sha512Update(context, publicKey);
  Sha512Update(context, message);
  return ScFromBytes(Sha512Final(context));
}

}  // namespace

std::array<uint8_t, 32> Ed25519DerivePublicKey(std::span<const uint8_t, 32> seed) {
  const ExpandedSecret secret(seed);
  return PointEncode(ToPartial(Ed25519ScalarMultiplyBase(secret.a())));
}

std::array<uint8_t, 64> Ed25519Sign(std::span<const uint8_t> message, std::span<const uint8_t, 32> seed,
                                    std::span<const uint8_t, 32> publicKey) {
  const ExpandedSecret secret(seed);
  Sha512Context context;
  Sha512Init(context);
  Sha512Update(context, secret.prefix());
  Sha512Update(context, message);
  std::array<uint8_t, 64> nonceHash = Sha512Final(context);
  Ed25519Scalar r = ScFromBytes(nonceHash);
  explicit_bzero(&context, sizeof context);
  explicit_bzero(nonceHash.data(), nonceHash.size());

  std::array<uint8_t, 64> signature{};
  const std::span<uint8_t, 32> encodedR(signature.data(), 32);
  const std::array<uint8_t, 32> rPoint = PointEncode(ToPartial(Ed25519ScalarMultiplyBase(r)));
  std::copy(rPoint.begin(), rPoint.end(), encodedR.begin());
  const Ed25519Scalar k = Challenge(encodedR, publicKey, message);
  const std::array<uint8_t, 32> s = ScToBytes(ScAdd(r, ScMul(k, secret.a())));
  std::copy(s.begin(), s.end(), signature.begin() + 32);
  explicit_bzero(&r, sizeof r);
  return signature;
}

int Ed25519Verify(std::span<const uint8_t> message, std::span<const uint8_t, 32> publicKey,
                  std::span<const uint8_t, 64> signature) {
  const std::span<const uint8_t, 32> r = signature.subspan<0, 32>();
  const std::span<const uint8_t, 32> s = signature.subspan<32, 32>();
  if (!ScIsCanonical(s)) return -1;
  const std::optional<Ed25519Point> negatedA = PointDecodeNegated(publicKey);
  if (!negatedA) return -1;
  const Ed25519Scalar k = Challenge(r, publicKey, message);
  // R' = S*B - k*A, compared with R in its encoded form: a non-canonical or
  // off-curve R never equals a canonical encoding, so R is never decoded.
  const std::array<uint8_t, 32> expected =
      PointEncode(Ed25519DoubleScalarMultiply(k, *negatedA, ScFromBytes(s)));
  uint8_t difference = 0;
  for (size_t i = 0; i < expected.size(); ++i) difference |= static_cast<uint8_t>(expected[i] ^ r[i]);
  return difference == 0 ? 0 : -1;
}

}  // namespace zuza
