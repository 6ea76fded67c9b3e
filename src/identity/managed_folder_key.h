#pragma once
// ManagedFolderKey: the key of a certificate-managed folder. The folder is
// rooted in a root certificate; this user holds an access certificate issued
// under it for the user identity; what the user may do is decided by the
// folder's signed access list (identity/folder_acl.h), which the key holds. The
// key id is the Keccak-256 of the root certificate's DER form, so every
// member derives the same id without sharing a secret.
//
// A key without an access list, or without an identity, answers every
// access-list question as for an empty list: no own entries, no writing, not
// the owner, no verified signature.
//
// Threads as in identity/folder_key.h: the key is built and its list replaced on
// the core message thread; the list pointer may be read from any thread
// (each reader keeps the list it got alive). The list itself has no lock.
//
// Saved form, beside "peerid" and "sign_time" (identity/folder_key.h):
//   "access_cert" the access certificate, DER
//   "root_cert"   the root certificate, DER
//   "force_ro"    bool, not when shared: the key never grants writing

#include <memory>
#include <mutex>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "crypto/x509.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "identity/user_identity.h"

namespace zuza {

class FolderACL;
class BaseACLEntry;
class AccessACLEntry;
class WriteACLEntry;
class AuthorityACLEntry;

class ManagedFolderKey final : public FolderKey, public HashProvider {
 public:
  // No peer id, sign time 0, no access list, not forced read-only.
  ManagedFolderKey(std::shared_ptr<UserIdentity> identity, std::shared_ptr<X509VavoCertificate> root,
                   std::shared_ptr<X509VavoCertificate> access);
  // The managed reading of a saved form; invalid when the certificates do
  // not decode or do not open under the identity, which is then not kept.
  ManagedFolderKey(const std::shared_ptr<UserIdentity>& identity, const BencodedDict& dict);

  // Replaces the access list; null leaves the key without one.
  void SetACL(std::shared_ptr<FolderACL> acl);
  std::shared_ptr<FolderACL> GetACL() const;

  // Identity, root and access certificate present and valid.
  bool IsValid() const override;
  bool IsManaged() const override { return true; }
  // 32 bytes once computed; empty when the root certificate did not encode.
  const ByteVector& GetKeyId() const override { return keyId_; }
  // Not forced read-only, and this user's active write entry took effect no
  // later than now.
  bool CanWrite() const override;
  bool VerifyEntrySignature(const SignedEntry& entry) const override;
  // Signs the entry's plain dictionary with the identity's file key.
  bool SignEntry(SignableEntry& entry, bool refresh) override;
  bool HasEncryptionKey() const override { return false; }
  bool IsEncrypted() const override { return false; }
  // A managed key has no secret.
  std::shared_ptr<VavoSecret> GetSecret() const override { return nullptr; }
  // False, nothing written, when a certificate does not encode.
  bool Save(BencodedDict& dict, bool shared) const override;
  bool IsEncryptedReplica() const override { return false; }
  const HashProvider& GetHashProvider() const override { return *this; }
  // A reload of the full saved form (peer id and sign time included) with a
  // copy of the access list of its own; see FolderKey::Clone.
  std::shared_ptr<FolderKey> Clone() const override;
  // The identity's id; 32 zero bytes without an identity.
  ByteVector GetUserKey() const override;

  // SHA-1 for every use.
  std::unique_ptr<BaseHash> NewTreeHasher() const override;
  std::unique_ptr<BaseHash> NewHavePiecesHasher() const override;
  std::unique_ptr<BaseHash> NewPieceHasher() const override;
  std::unique_ptr<BaseHash> NewMetadataHasher() const override;
  std::unique_ptr<BaseHash> NewInfoHasher() const override;
  std::unique_ptr<BaseHash> NewKeyHasher() const override;
  std::unique_ptr<BaseHash> NewSha1Hasher() const override;

  const std::shared_ptr<UserIdentity>& GetIdentity() const { return identity_; }
  const std::shared_ptr<X509VavoCertificate>& GetRootCertificate() const { return root_; }
  const std::shared_ptr<X509VavoCertificate>& GetAccessCertificate() const { return access_; }
  bool IsForceReadOnly() const { return forceReadOnly_; }
  // Only before the key is shared.
  void SetForceReadOnly(bool on) { forceReadOnly_ = on; }

  // The entries about this user; null when absent.
  // The access entry, in any state.
  std::shared_ptr<AccessACLEntry> GetOwnAccessEntry() const;
  // The active write entry.
  std::shared_ptr<WriteACLEntry> GetOwnACLEntry() const;
  // The active authority entry for a certificate named after this user.
  std::shared_ptr<AuthorityACLEntry> GetOwnAuthorityEntry() const;
  // This user's active authority entry took effect no later than now.
  bool IsOwner() const;
  // The list holds this user's access entry and it took effect no later
  // than now.
  bool HasOwnEntryInForce() const;
  // The certificate of this user's active authority entry, paired with the
  // identity's authority private key; null without one.
  std::shared_ptr<X509VavoCertificate> GetSigningCertificate() const;

  // The access list's chains (FolderACL::GetEntryChain,
  // FolderACL::CollectIssuerEntries); empty, nothing added, without a list.
  std::vector<std::shared_ptr<AuthorityACLEntry>> GetEntryChain(const X509VavoCertificate& certificate) const;
  void CollectIssuerEntries(const std::shared_ptr<BaseACLEntry>& entry,
                            std::vector<std::shared_ptr<BaseACLEntry>>& list) const;
  // The root certificate, then the certificates of the access certificate's
  // entry chain: what the peer handshake presents.
  std::vector<std::shared_ptr<X509VavoCertificate>> GetCertificateChain() const;

 private:
  // Whether the entry exists and took effect no later than now.
  static bool InEffect(const BaseACLEntry* entry);

  void ComputeKeyId();
  ByteVector OwnUserId() const;
  // The list, when there is a user to ask it about.
  std::shared_ptr<FolderACL> OwnACL() const;

  std::shared_ptr<X509VavoCertificate> root_;
  std::shared_ptr<X509VavoCertificate> access_;
  std::shared_ptr<UserIdentity> identity_;
  mutable std::mutex aclMutex_;  // guards the pointer only
  std::shared_ptr<FolderACL> acl_;
  bool forceReadOnly_ = false;
  ByteVector keyId_;
};

}  // namespace zuza
