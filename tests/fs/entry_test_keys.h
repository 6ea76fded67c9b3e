#pragma once
// Folder keys for entry tests: a secret-based key, and a certificate-managed
// one that carries a user key (no managed key exists in the code yet; the
// entry only asks a key whether it is managed and for its user key).

#include <memory>
#include <string>

#include "core/folder_key.h"
#include "core/unmanaged_folder_key.h"
#include "core/vavo_secret.h"

// A version-1 secret: any valid secret serves.
inline std::shared_ptr<FolderKey> SecretKey(const PeerID& peer_id = PeerID()) {
  std::shared_ptr<FolderKey> key = UnmanagedFolderKey::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  key->SetPeerId(peer_id);
  return key;
}

// The digests of a version-1 folder (SHA-1), for the trees of tests.
inline const HashProvider& TestHashProvider() {
  static const std::shared_ptr<VavoSecret> secret = VavoSecret::Create("AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G");
  return *secret;
}

class ManagedKeyDouble final : public FolderKey {
 public:
  ManagedKeyDouble(ByteVector user_key, const PeerID& peer_id) : user_key_(std::move(user_key)) {
    SetPeerId(peer_id);
  }

  bool IsValid() const override { return true; }
  bool IsManaged() const override { return true; }
  const ByteVector& GetKeyId() const override { return id_; }
  bool CanWrite() const override { return true; }
  // Certificate-managed signing does not exist yet.
  bool VerifyEntrySignature(const SignedEntry&) const override { return false; }
  bool SignEntry(SignableEntry&, bool) override { return false; }
  bool HasEncryptionKey() const override { return false; }
  bool IsEncrypted() const override { return false; }
  std::shared_ptr<VavoSecret> GetSecret() const override { return nullptr; }
  bool Save(BencodedDict&, bool) const override { return false; }
  bool IsEncryptedReplica() const override { return false; }
  const HashProvider& GetHashProvider() const override { return hashes_->GetHashProvider(); }
  std::shared_ptr<FolderKey> Clone() const override { return nullptr; }
  ByteVector GetUserKey() const override { return user_key_; }

 private:
  ByteVector id_ = ByteVector(20, 0x11);
  ByteVector user_key_;
  std::shared_ptr<FolderKey> hashes_ = SecretKey();
};

inline PeerID PeerOf(uint8_t fill) {
  ByteVector bytes(PeerID::kSize, fill);
  return PeerID::FromBytes(bytes);
}
