#pragma once
// A certificate-managed folder key as the code that only asks a key these
// questions sees one: an id, the user key its entries carry, the digests of a
// secret-based folder, and no secret. Cheaper than a ManagedFolderKey, whose
// identity and certificates take RSA keys to make.

#include <memory>
#include <utility>

#include "base/bytevector.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/vavo_secret.h"

namespace zuza {

class ManagedKeyDouble final : public FolderKey {
 public:
  explicit ManagedKeyDouble(ByteVector id, ByteVector user_key = {}, const PeerID& peer_id = PeerID())
      : id_(std::move(id)), user_key_(std::move(user_key)) {
    SetPeerId(peer_id);
  }

  bool IsValid() const override { return true; }
  bool IsManaged() const override { return true; }
  const ByteVector& GetKeyId() const override { return id_; }
  bool CanWrite() const override { return true; }
  bool VerifyEntrySignature(const SignedEntry&) const override { return false; }
  bool SignEntry(SignableEntry&, bool) override { return false; }
  bool HasEncryptionKey() const override { return false; }
  bool IsEncrypted() const override { return false; }
  std::shared_ptr<VavoSecret> GetSecret() const override { return nullptr; }
  bool Save(BencodedDict&, bool) const override { return false; }
  bool IsEncryptedReplica() const override { return false; }
  const HashProvider& GetHashProvider() const override { return *hashes_; }
  std::shared_ptr<FolderKey> Clone() const override { return nullptr; }
  ByteVector GetUserKey() const override { return user_key_; }

 private:
  ByteVector id_;
  ByteVector user_key_;
  // A version-1 secret: SHA-1 digests, as for every folder but version 4.
  std::shared_ptr<VavoSecret> hashes_ = VavoSecret::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
};

}  // namespace zuza
