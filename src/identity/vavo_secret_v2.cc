#include "identity/vavo_secret_v2.h"

#include "base/log.h"

namespace zuza {

VavoSecret_v2::VavoSecret_v2(std::string_view input) : KeyedVavoSecret(true) {
  SetText(input);
  if (text_.size() != 33) return;
  const char prefix = text_[0];
  if (prefix != 'A' && prefix != 'B' && prefix != 'C') return;
  ByteVector decoded = DecodeBase32(std::string_view(text_).substr(1));
  if (decoded.empty()) return;

  SecretType type;
  if (prefix == 'A') {
    seed_ = std::move(decoded);
    if (!MakeKeyPair()) return;
    readOnlyKey_ = CreateSha1Hash()->Update(publicKey_).Final();
    shareKey_ = readOnlyKey_;
    type = SecretType::kReadWrite;
  } else if (prefix == 'B') {
    readOnlyKey_ = std::move(decoded);
    shareKey_ = readOnlyKey_;
    type = SecretType::kReadOnly;
  } else {
    shareKey_ = std::move(decoded);
    type = SecretType::kInvite;
  }
  if (shareKey_.size() >= 20) shareId_ = CreateSha1Hash()->Update(shareKey_).Final();
  type_ = type;
}

bool VavoSecret_v2::MakeReadOnly() {
  if (!LOG_ASSERT(IsReadWrite())) return false;
  std::string readOnly = FormatReadOnly();
  Wipe(text_);
  text_ = std::move(readOnly);
  Wipe(seed_);
  Wipe(privateKey_);
  type_ = SecretType::kReadOnly;
  return true;
}

bool VavoSecret_v2::ReplaceFrom(const VavoSecret* other) {
  const auto* source = dynamic_cast<const VavoSecret_v2*>(other);
  if (!LOG_ASSERT(source != nullptr)) return false;
  if (!LOG_ASSERT(source->shareId_ == shareId_)) return false;
  if (source == this) return true;
  Wipe(text_);
  Wipe(seed_);
  Wipe(readOnlyKey_);
  Wipe(privateKey_);
  text_ = source->text_;
  seed_ = source->seed_;
  readOnlyKey_ = source->readOnlyKey_;
  shareKey_ = source->shareKey_;
  shareId_ = source->shareId_;
  suffix_ = source->suffix_;
  type_ = source->type_;
  privateKey_ = source->privateKey_;
  if (!source->publicKey_.empty()) publicKey_ = source->publicKey_;
  return true;
}

}  // namespace zuza
