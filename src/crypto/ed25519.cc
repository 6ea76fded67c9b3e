#include "crypto/ed25519.h"

#include <string.h>

#include <algorithm>

#include "base/log.h"
#include "crypto/ed25519/signature.h"
#include "platform/random_bytes.h"

namespace zuza {

namespace {

constexpr size_t kKeySize = 32;

std::span<const uint8_t, 32> KeyBytes(const ByteVector& bytes) {
  return std::span<const uint8_t, 32>(bytes.data(), kKeySize);
}

}  // namespace

ED25519PublicKey::ED25519PublicKey(const ByteVector& serialized) {
  if (serialized.size() == kKeySize) key_ = ByteVector(serialized.data(), serialized.size());
}

bool ED25519PublicKey::Verify(std::span<const uint8_t> message,
                              std::span<const uint8_t, 64> signature) const {
  return IsValid() && Ed25519Verify(message, KeyBytes(key_), signature) == 0;
}

SerializedEntity ED25519PublicKey::Serialize() const {
  if (!IsValid()) return SerializedEntity::Failure(-1);
  return SerializedEntity(key_);
}

ED25519PrivateKey::ED25519PrivateKey() : seed_(kKeySize) {
  if (!LOG_ASSERT(FillCryptoRandomBytes(seed_.data(), seed_.size()))) {
    explicit_bzero(seed_.data(), seed_.size());
    seed_.clear();
    return;
  }
  UpdatePublicKey();
}

ED25519PrivateKey::ED25519PrivateKey(const ByteVector& serialized) {
  if (serialized.size() != kKeySize) return;
  seed_ = ByteVector(serialized.data(), serialized.size());
  UpdatePublicKey();
}

ED25519PrivateKey::~ED25519PrivateKey() {
  if (!seed_.empty()) explicit_bzero(seed_.data(), seed_.size());
}

void ED25519PrivateKey::UpdatePublicKey() {
  const std::array<uint8_t, 32> publicKey = Ed25519DerivePublicKey(KeyBytes(seed_));
  publicHalf_ = ByteVector(publicKey.data(), publicKey.size());
}

ByteVector ED25519PrivateKey::Sign(std::span<const uint8_t> message) const {
  if (!LOG_ASSERT(IsValid())) return {};
  const std::array<uint8_t, 64> signature = Ed25519Sign(message, KeyBytes(seed_), KeyBytes(publicHalf_));
  return ByteVector(signature.data(), signature.size());
}

std::shared_ptr<ED25519PublicKey> ED25519PrivateKey::GetPublicKey() const {
  if (!LOG_ASSERT(publicHalf_.size() == kKeySize)) return std::make_shared<ED25519PublicKey>(ByteVector());
  return std::make_shared<ED25519PublicKey>(publicHalf_);
}

SerializedEntity ED25519PrivateKey::Serialize() const {
  if (!IsValid()) return SerializedEntity::Failure(-1);
  return SerializedEntity(seed_);
}

bool Ed25519CreateKeyPair(std::span<const uint8_t> seed, std::span<uint8_t, 32> publicKey,
                          std::span<uint8_t, 64> secret) {
  if (!LOG_ASSERT(seed.size() <= kKeySize)) return false;
  std::array<uint8_t, 32> padded{};
  std::copy(seed.begin(), seed.end(), padded.begin());
  const std::array<uint8_t, 32> derived = Ed25519DerivePublicKey(padded);
  std::copy(derived.begin(), derived.end(), publicKey.begin());
  std::copy(padded.begin(), padded.end(), secret.begin());
  std::copy(derived.begin(), derived.end(), secret.begin() + kKeySize);
  explicit_bzero(padded.data(), padded.size());
  return true;
}

std::array<uint8_t, 64> Ed25519SignBuffer(std::span<const uint8_t> message,
                                          std::span<const uint8_t, 64> secret) {
  return Ed25519Sign(message, secret.subspan<0, 32>(), secret.subspan<32, 32>());
}

bool Ed25519VerifyBuffer(std::span<const uint8_t> message, std::span<const uint8_t, 64> signature,
                         std::span<const uint8_t, 32> publicKey) {
  return Ed25519Verify(message, publicKey, signature) == 0;
}

}  // namespace zuza
