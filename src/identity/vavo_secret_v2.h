#pragma once
// Version 2 of folder secrets: "A" read-write (a 20-byte seed), "B" read-only
// (the SHA-1 of the public key), "C" invite; the share id is the SHA-1 of the
// read-only key. The only version whose secret can be rewritten in place: made
// read-only, or replaced by another secret of the same share. Threads and
// errors as in identity/vavo_secret.h.

#include <string>
#include <string_view>

#include "identity/keyed_vavo_secret.h"

namespace zuza {

class VavoSecret_v2 final : public KeyedVavoSecret {
 public:
  // Invalid (GetType kInvalid) when the text is no version-2 secret.
  explicit VavoSecret_v2(std::string_view text);

  // The text becomes the "B" form; the seed and the private key are wiped.
  // False (reported) unless the secret is read-write.
  bool MakeReadOnly() override;
  // Copies everything from another version-2 secret with the same share id,
  // keeping this secret's public key when the other has none.
  bool ReplaceFrom(const VavoSecret* other) override;
  std::string FormatReadOnly() const override { return FormatReadOnlyWith('B'); }
};

}  // namespace zuza
