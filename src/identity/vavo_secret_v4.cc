#include "identity/vavo_secret_v4.h"

#include "base/log.h"

namespace zuza {

VavoSecret_v4::VavoSecret_v4(std::string_view input) : KeyedVavoSecret(false) {
  SetText(input);
  if (text_.size() != 53) return;
  const std::string_view encoded = std::string_view(text_).substr(1);
  SecretType type;
  if (text_[0] == 'G') {
    seed_ = DecodeBase32(encoded);
    if (seed_.empty() || !MakeKeyPair()) return;
    readOnlyKey_ = CreateSha2Hash()->Update(publicKey_).Final();
    type = SecretType::kReadWrite;
  } else if (text_[0] == 'H') {
    readOnlyKey_ = DecodeBase32(encoded);
    if (readOnlyKey_.empty()) return;
    type = SecretType::kReadOnly;
  } else {
    return;
  }
  shareKey_ = readOnlyKey_;
  if (shareKey_.size() == 32) shareId_ = CreateSha2Hash()->Update(shareKey_).Final();
  type_ = type;
}

std::string VavoSecret_v4::FormatReadOnly() const {
  LOG_ASSERT(IsReadWrite());
  return FormatReadOnlyWith('H');
}

}  // namespace zuza
