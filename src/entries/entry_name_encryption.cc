#include "entries/entry_name_encryption.h"

#include <algorithm>
#include <optional>

#include "codec/base64.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "crypto/aes.h"
#include "crypto/hash.h"
#include "identity/vavo_secret.h"

namespace zuza {

namespace {

constexpr size_t kBlockSize = 16;

}  // namespace

ByteVector EntryIvFromNonce(const uint8_t* nonce) {
  ByteVector iv(nonce, kEntryNonceSize);
  iv.resize(kBlockSize, 0);
  return iv;
}

std::string EncryptPathComponent(std::string_view component, const VavoSecret& secret, ByteVector& iv) {
  ByteVector key = secret.GetContentKey();
  if (key.size() < kBlockSize) return {};
  ByteVector out;
  if (iv.empty()) {
    Sha1 sha1;
    sha1.Update(component.data(), component.size());
    sha1.Update(key);
    ByteVector digest = sha1.Final();
    out.Append(digest.data(), kEntryNonceSize);
    iv = EntryIvFromNonce(digest.data());
  }
  ByteVector data(component.data(), component.size());
  AddPkcs7Padding(data);
  if (!AesCbcEncrypt(data, key.data(), iv)) return {};
  out.Append(data.data(), data.size());
  return Base32Encode(out);
}

std::string DecryptPathComponent(std::string_view text, const VavoSecret& secret, ByteVector& iv) {
  ByteVector key = secret.GetContentKey();
  if (key.size() < kBlockSize) return {};
  std::optional<ByteVector> decoded = Base32Decode(text);
  if (!decoded) return {};
  ByteVector& data = *decoded;
  if (iv.empty()) {
    if (data.size() <= kEntryNonceSize) return {};
    iv = EntryIvFromNonce(data.data());
    data.erase(data.begin(), data.begin() + kEntryNonceSize);
  }
  if (!AesCbcDecrypt(data, key.data(), iv) || !RemovePkcs7Padding(data)) return {};
  // A name that a zero byte would cut is refused whole: the bytes after it
  // would otherwise vanish unseen.
  if (std::find(data.begin(), data.end(), 0) != data.end()) return {};
  return std::string(data.begin(), data.end());
}

std::optional<BencodedDict> DecryptEntryPartDict(std::span<const uint8_t> part, const VavoSecret& secret) {
  ByteVector key = secret.GetContentKey();
  if (key.size() < kBlockSize || part.size() <= kEntryNonceSize) return std::nullopt;
  ByteVector iv = EntryIvFromNonce(part.data());
  ByteVector data(part.data() + kEntryNonceSize, part.size() - kEntryNonceSize);
  BencEntity value;
  // The cipher refuses a ciphertext that is not whole blocks.
  if (!AesCbcDecrypt(data, key.data(), iv) || !RemovePkcs7Padding(data) || data.empty() ||
      !ParseBencodedRange(data, &value) || !value.IsDict()) {
    return std::nullopt;
  }
  return std::move(*value.AsDict());
}

}  // namespace zuza
