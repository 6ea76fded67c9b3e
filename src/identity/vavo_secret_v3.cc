#include "identity/vavo_secret_v3.h"

#include "base/log.h"
#include "codec/base64.h"

namespace zuza {

namespace {

constexpr size_t kEncryptionSecretSize = 20;
constexpr size_t kContentKeySize = 16;
constexpr size_t kReadOnlyKeySize = kEncryptionSecretSize + kContentKeySize;

// The first bytes of the Keccak-256 digest.
ByteVector Keccak256Prefix(std::span<const uint8_t> bytes, size_t size) {
  ByteVector digest = CreateSha3Hash()->Update(bytes.data(), bytes.size()).Final();
  digest.resize(size);
  return digest;
}

}  // namespace

VavoSecret_v3::VavoSecret_v3(std::string_view input) : KeyedVavoSecret(true) {
  SetText(input);
  const std::string_view text = text_;
  const char prefix = text.empty() ? '\0' : text[0];
  SecretType type;
  if ((prefix == 'D' || prefix == 'M') && text.size() == 33) {
    seed_ = DecodeBase32(text.substr(1));
    if (seed_.empty() || !MakeKeyPair()) return;
    readOnlyKey_ = Keccak256Prefix(publicKey_, kEncryptionSecretSize);
    const ByteVector contentKey = Keccak256Prefix(seed_, kContentKeySize);
    readOnlyKey_.Append(contentKey.data(), contentKey.size());
    type = SecretType::kReadWrite;
  } else if (prefix == 'E' && text.size() == 59) {
    readOnlyKey_ = DecodeBase32(text.substr(1));
    // Shorter is a damaged text: it would give no share id.
    if (readOnlyKey_.size() < kEncryptionSecretSize) return;
    type = SecretType::kReadOnly;
  } else if (prefix == 'F' && text.size() == 33) {
    encryptionSecretBytes_ = DecodeBase32(text.substr(1));
    if (encryptionSecretBytes_.empty()) return;
    type = SecretType::kEncryption;
  } else {
    return;
  }
  if (type != SecretType::kEncryption) {
    encryptionSecretBytes_ = ByteVector(readOnlyKey_.begin(), readOnlyKey_.begin() + kEncryptionSecretSize);
  }
  shareKey_ = encryptionSecretBytes_;
  if (shareKey_.size() >= kEncryptionSecretSize) shareId_ = Keccak256Prefix(shareKey_, kEncryptionSecretSize);
  type_ = type;
}

VavoSecret_v3::~VavoSecret_v3() {
  Wipe(encryptionSecretBytes_);
}

std::string VavoSecret_v3::GetEncryptionText() const {
  std::string text = "F" + Base32Encode(encryptionSecretBytes_);
  if (!suffix_.empty()) text += "@" + suffix_;
  return text;
}

bool VavoSecret_v3::HasContentKey() const {
  return readOnlyKey_.size() >= kReadOnlyKeySize;
}

ByteVector VavoSecret_v3::GetContentKey() const {
  if (!HasContentKey()) return {};
  return ByteVector(readOnlyKey_.data() + kEncryptionSecretSize, kContentKeySize);
}

std::string VavoSecret_v3::FormatReadOnly() const {
  LOG_ASSERT(IsReadWrite());
  return FormatReadOnlyWith('E');
}

bool VavoSecret_v3::HoldsPublicKey() const {
  return KeyedVavoSecret::HoldsPublicKey() || type_ == SecretType::kEncryption;
}

bool VavoSecret_v3::MatchesPublicKey(std::span<const uint8_t> key) const {
  return Keccak256Prefix(key, kEncryptionSecretSize) == encryptionSecretBytes_;
}

}  // namespace zuza
