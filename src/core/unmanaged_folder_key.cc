#include "core/unmanaged_folder_key.h"

#include "util/log.h"

namespace {

// Read-only and encryption secrets keep a peer's public key.
bool KeepsPeerPublicKey(const VavoSecret& secret) {
  return secret.GetType() == SecretType::kReadOnly || secret.GetType() == SecretType::kEncryption;
}

}  // namespace

std::shared_ptr<FolderKey> UnmanagedFolderKey::Create(std::string_view text) {
  std::shared_ptr<VavoSecret> secret = VavoSecret::Create(text);
  if (!secret) return nullptr;
  return std::make_shared<UnmanagedFolderKey>(std::move(secret));
}

std::shared_ptr<FolderKey> UnmanagedFolderKey::FromDict(const BencodedDict& dict) {
  std::shared_ptr<VavoSecret> secret = VavoSecret::Create(dict.GetString("secret"));
  if (!secret) return nullptr;
  const ByteVector publicKey = dict.GetBytes("pub_key");
  // A key that does not belong to the folder is refused by the secret, which
  // then stays without one.
  if (!publicKey.empty() && KeepsPeerPublicKey(*secret)) secret->SetPublicKey(publicKey);
  return std::shared_ptr<FolderKey>(new UnmanagedFolderKey(dict, std::move(secret)));
}

UnmanagedFolderKey::UnmanagedFolderKey(std::shared_ptr<VavoSecret> secret) : secret_(std::move(secret)) {
  FATAL_ASSERT(secret_ && secret_->IsValid());
}

UnmanagedFolderKey::UnmanagedFolderKey(const BencodedDict& dict, std::shared_ptr<VavoSecret> secret)
    : FolderKey(dict), secret_(std::move(secret)) {
  FATAL_ASSERT(secret_ && secret_->IsValid());
}

bool UnmanagedFolderKey::Save(BencodedDict& dict, bool shared) const {
  dict.SetText("secret", secret_->GetText());
  if (KeepsPeerPublicKey(*secret_) && !secret_->GetPublicKey().empty()) {
    dict.SetBytes("pub_key", secret_->GetPublicKey());
  }
  SaveLocalFields(dict, shared);
  return true;
}
