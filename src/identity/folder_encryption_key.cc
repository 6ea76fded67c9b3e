#include "identity/folder_encryption_key.h"

namespace zuza {

std::shared_ptr<FolderEncryptionKey> FolderEncryptionKey::Create(
    const ByteVector& shareId, int32_t requestedKind, const FolderKeyLookup& findFolderKeyByShareId) {
  std::shared_ptr<FolderKey> key = findFolderKeyByShareId(shareId);
  if (!key) return nullptr;
  auto encryptionKey = std::make_shared<FolderEncryptionKey>(std::move(key), 0);
  encryptionKey->SetKind(requestedKind);
  return encryptionKey;
}

void FolderEncryptionKey::SetKind(int32_t requestedKind) {
  kind_ = requestedKind == kSharedKeyKind || HasType4Secret() ? kSharedKeyKind : 1;
}

bool FolderEncryptionKey::HasType4Secret() const {
  if (!key_ || key_->IsManaged()) return false;
  const std::shared_ptr<VavoSecret> secret = key_->GetSecret();
  return secret && secret->GetType() == SecretType::kEncryption;
}

std::string FolderEncryptionKey::GetLogId() const {
  if (!key_) return "undefined";
  return FormatShortKeyId(key_->GetKeyId());
}

ByteVector FolderEncryptionKey::GetSecretBytes() const {
  const std::shared_ptr<VavoSecret> secret = key_ && !key_->IsManaged() ? key_->GetSecret() : nullptr;
  if (!secret) return {};
  return kind_ == kSharedKeyKind ? secret->GetShareKey() : secret->GetReadOnlyKey();
}

ByteVector FolderEncryptionKey::GetKeyBytes() const {
  if (!key_) return {};
  return key_->GetKeyId();
}

}  // namespace zuza
