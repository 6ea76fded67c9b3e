#include "identity/keyed_vavo_secret.h"

#include <array>

#include "base/log.h"
#include "codec/base64.h"
#include "crypto/ed25519.h"

namespace zuza {

namespace {

constexpr size_t kPublicKeySize = 32;
constexpr size_t kPrivateKeySize = 64;
constexpr size_t kSignatureSize = 64;

}  // namespace

KeyedVavoSecret::~KeyedVavoSecret() {
  Wipe(privateKey_);
}

ByteVector KeyedVavoSecret::Sign(std::span<const uint8_t> data) const {
  if (!LOG_ASSERT(IsReadWrite() && privateKey_.size() == kPrivateKeySize)) return {};
  const std::span<const uint8_t, kPrivateKeySize> secret(privateKey_.data(), kPrivateKeySize);
  std::array<uint8_t, 64> signature;
  if (signsSha1Digest_) {
    const ByteVector digest = CreateSha1Hash()->Update(data.data(), data.size()).Final();
    signature = Ed25519SignBuffer(digest, secret);
  } else {
    signature = Ed25519SignBuffer(data, secret);
  }
  return ByteVector(signature.data(), signature.size());
}

bool KeyedVavoSecret::Verify(std::span<const uint8_t> data, std::span<const uint8_t> signature) const {
  if (!LOG_ASSERT(publicKey_.size() == kPublicKeySize)) return false;
  if (signature.size() != kSignatureSize) return false;
  const std::span<const uint8_t, kSignatureSize> fixed(signature.data(), kSignatureSize);
  const std::span<const uint8_t, kPublicKeySize> key(publicKey_.data(), kPublicKeySize);
  if (!signsSha1Digest_) return Ed25519VerifyBuffer(data, fixed, key);
  const ByteVector digest = CreateSha1Hash()->Update(data.data(), data.size()).Final();
  return Ed25519VerifyBuffer(digest, fixed, key);
}

bool KeyedVavoSecret::SetPublicKey(std::span<const uint8_t> key) {
  if (!LOG_ASSERT(HoldsPublicKey() && !IsReadWrite() && key.size() == kPublicKeySize)) return false;
  if (!MatchesPublicKey(key)) return false;
  publicKey_ = ByteVector(key.data(), key.size());
  return true;
}

const ByteVector& KeyedVavoSecret::GetPublicKey() const {
  LOG_ASSERT(HoldsPublicKey());
  return publicKey_;
}

bool KeyedVavoSecret::MakeKeyPair() {
  std::array<uint8_t, kPublicKeySize> publicKey;
  privateKey_.resize(kPrivateKeySize);
  if (!Ed25519CreateKeyPair(seed_, publicKey,
                            std::span<uint8_t, kPrivateKeySize>(privateKey_.data(), kPrivateKeySize))) {
    Wipe(privateKey_);
    return false;
  }
  publicKey_ = ByteVector(publicKey.data(), publicKey.size());
  return true;
}

bool KeyedVavoSecret::HoldsPublicKey() const {
  return type_ == SecretType::kReadWrite || type_ == SecretType::kReadOnly;
}

bool KeyedVavoSecret::MatchesPublicKey(std::span<const uint8_t> key) const {
  return NewKeyHasher()->Update(key.data(), key.size()).Final() == readOnlyKey_;
}

std::string KeyedVavoSecret::FormatReadOnlyWith(char prefix) const {
  LOG_ASSERT(!readOnlyKey_.empty());
  return prefix + Base32Encode(readOnlyKey_);
}

}  // namespace zuza
