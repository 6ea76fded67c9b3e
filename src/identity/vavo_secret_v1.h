#pragma once
// The first version of folder secrets: a read-write key of at least 10 bytes
// in Base32 or Base64, its read-only form ("R" and Base32, or Base64 of
// "RONLY" and the share key), and 16-character invites. No key pair: such a
// folder signs nothing and accepts every signature. Threads and errors as in
// identity/vavo_secret.h.

#include <span>
#include <string>
#include <string_view>

#include "identity/vavo_secret.h"

namespace zuza {

class VavoSecret_v1 final : public VavoSecret {
 public:
  // Invalid (GetType kInvalid) when the text is no version-1 secret.
  explicit VavoSecret_v1(std::string_view text);

  ByteVector Sign(std::span<const uint8_t>) const override { return {}; }
  bool Verify(std::span<const uint8_t>, std::span<const uint8_t>) const override { return true; }
  bool SetPublicKey(std::span<const uint8_t>) override { return true; }
  const ByteVector& GetPublicKey() const override;
  bool CanSign() const override { return false; }
  // A version-1 suffix is kept but names no configuration host.
  std::string_view GetConfigHost() const override { return {}; }
  // Reported when the secret is not read-write; formats what there is.
  std::string FormatReadOnly() const override;
};

}  // namespace zuza
