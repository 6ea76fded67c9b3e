#pragma once
// Version 4 of folder secrets: "G" read-write with a 32-byte seed, "H"
// read-only (the SHA-256 of the public key); the share id is the SHA-256 of
// the read-only key, and the folder's digests are SHA-256. Signatures cover
// the data itself. Threads and errors as in identity/vavo_secret.h.

#include <memory>
#include <string>
#include <string_view>

#include "identity/keyed_vavo_secret.h"

namespace zuza {

class VavoSecret_v4 final : public KeyedVavoSecret {
 public:
  // Invalid (GetType kInvalid) when the text is no version-4 secret.
  explicit VavoSecret_v4(std::string_view text);

  // Reported when the secret is not read-write; formats what there is.
  std::string FormatReadOnly() const override;

 private:
  std::unique_ptr<BaseHash> NewFolderHasher() const override { return CreateSha2Hash(); }
};

}  // namespace zuza
