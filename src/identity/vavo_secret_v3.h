#pragma once
// Version 3 of folder secrets, the version of encrypted folders: "D" (or "M"
// for a my-devices master folder) read-write with a 20-byte seed, "E"
// read-only with a 36-byte key, "F" encryption. The read-only key is 20 bytes
// of the public key's Keccak-256 followed by 16 of the seed's, the content
// key; its first 20 bytes are the encryption secret, which is also the share
// key. So read-write and read-only holders can read the folder's data, while
// encryption holders share the same share id and connection key without it.
// Threads and errors as in identity/vavo_secret.h.

#include <span>
#include <string>
#include <string_view>

#include "identity/keyed_vavo_secret.h"

namespace zuza {

class VavoSecret_v3 final : public KeyedVavoSecret {
 public:
  // Invalid (GetType kInvalid) when the text is no version-3 secret. A read-only
  // text must decode to at least the 20 bytes of the encryption secret.
  explicit VavoSecret_v3(std::string_view text);
  ~VavoSecret_v3() override;

  const ByteVector& GetReadOnlyKey() const override { return readOnlyKey_; }
  std::string GetEncryptionText() const override;
  // Only a read-only key of full length holds the content key.
  bool HasContentKey() const override;
  ByteVector GetContentKey() const override;
  bool SupportsEncryption() const override { return true; }
  // Reported when the secret is not read-write; formats what there is.
  std::string FormatReadOnly() const override;

 private:
  // Encryption secrets hold a public key as well.
  bool HoldsPublicKey() const override;
  // The key's Keccak-256 begins with the encryption secret.
  bool MatchesPublicKey(std::span<const uint8_t> key) const override;

  ByteVector encryptionSecretBytes_;  // 20 bytes
};

}  // namespace zuza
