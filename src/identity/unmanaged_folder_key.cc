#include "identity/unmanaged_folder_key.h"

#include "base/log.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

// What the signature covers: the bencoded dictionary of the entry for the key.
ByteVector SignedBytes(const SignedEntry& entry, const FolderKey& key) {
  BencodedDict dict;
  entry.ToDictForKey(dict, key.HasEncryptionKey(), key);
  return dict.Encode();
}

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

bool UnmanagedFolderKey::VerifyEntrySignature(const SignedEntry& entry) const {
  return secret_->Verify(SignedBytes(entry, *this), entry.GetSignature());
}

bool UnmanagedFolderKey::SignEntry(SignableEntry& entry, bool refresh) {
  if (refresh) entry.TakeNextEventId();
  // A secret that may not sign is no misuse here: the entry stays unsigned.
  if (!secret_->CanSign()) return false;
  const ByteVector signature = secret_->Sign(SignedBytes(entry, *this));
  if (signature.size() != SignedEntry::kSignatureSize) return false;
  entry.SetSignature(
      std::span<const uint8_t, SignedEntry::kSignatureSize>(signature.data(), signature.size()));
  SetSignTime(CachedWallClockSeconds.load(std::memory_order_relaxed));
  return true;
}

}  // namespace zuza
