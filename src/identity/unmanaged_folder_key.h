#pragma once
// UnmanagedFolderKey: the key of a folder shared by its secret. Whoever has
// the secret's text has the folder, with the rights of the secret's type; the
// key forwards to the secret it holds (never null). Keys made from text get a
// secret object of their own; keys made from a secret share it. Threads,
// errors and the saved form as in identity/folder_key.h.

#include <memory>
#include <string_view>

#include "identity/folder_key.h"

namespace zuza {

class UnmanagedFolderKey final : public FolderKey {
 public:
  // Null when the text is no valid secret.
  static std::shared_ptr<FolderKey> Create(std::string_view text);
  // The secret-based reading of a saved form; null without a valid "secret".
  static std::shared_ptr<FolderKey> FromDict(const BencodedDict& dict);

  // Shares the secret, which must be valid (a programmer error otherwise).
  explicit UnmanagedFolderKey(std::shared_ptr<VavoSecret> secret);

  bool IsValid() const override { return secret_ != nullptr; }
  bool IsManaged() const override { return false; }
  const ByteVector& GetKeyId() const override { return secret_->GetShareId(); }
  // Read-write secrets of versions 2 to 4.
  bool CanWrite() const override { return secret_->CanSign(); }
  // Ed25519 through the secret; a version-1 secret accepts every signature
  // and makes none.
  bool VerifyEntrySignature(const SignedEntry& entry) const override;
  bool SignEntry(SignableEntry& entry, bool refresh) override;
  bool HasEncryptionKey() const override { return secret_->HasContentKey(); }
  bool IsEncrypted() const override { return secret_->SupportsEncryption(); }
  std::shared_ptr<VavoSecret> GetSecret() const override { return secret_; }
  bool Save(BencodedDict& dict, bool shared) const override;
  bool IsEncryptedReplica() const override { return secret_->GetType() == SecretType::kEncryption; }
  const HashProvider& GetHashProvider() const override { return *secret_; }
  std::shared_ptr<FolderKey> Clone() const override { return Create(secret_->GetText()); }

 private:
  UnmanagedFolderKey(const BencodedDict& dict, std::shared_ptr<VavoSecret> secret);

  const std::shared_ptr<VavoSecret> secret_;
};

}  // namespace zuza
