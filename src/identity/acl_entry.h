#pragma once
// ACL entries: the signed statements that make up a certificate-managed
// folder's access list (identity/folder_acl.h). An AccessACLEntry admits a user
// identity to the folder, a WriteACLEntry lets one user change its files, an
// AuthorityACLEntry recognises a certificate whose signatures on other
// entries count; each records its revocation in a later version.
//
// Every version carries a main part (what it states, its state and time, the
// device that signed it and that device's event number), a signature over the
// bencoded main part made with an X.509 certificate's private key, the
// issuer (that certificate's subject identity) and a SHA-1 content hash. Peers
// exchange these bytes, so the dictionary forms below are fixed:
//   "main"       "owner" (20 bytes), "otime", "time", "state", "type", and per
//                kind: access "name", "public_keys" (the identity's);
//                write "id", "user", "valid_signatures"; authority "cert"
//                (DER), "valid_signatures". An empty "valid_signatures" is
//                left out.
//   "signature"  "issuer", "value"
//   "hash"       only in the saved form; the hash is the SHA-1 of the form
//                without it.
//
// Reading never trusts more than it checked: an incomplete dictionary gives
// an entry in state kNotValid (nothing is logged; the list that reads it
// reports the rejection). Whether a signature is trustworthy is the access
// list's question.
//
// Threads and ownership: no locks. Entries are made and changed on the core
// thread, like the list that holds them; the list owns its entries. The
// identity and the certificate are shared with their other holders and never
// changed here (a rename gives the entry a renamed copy of its identity). The
// listener is a non-owning back pointer, set by the list while it holds the
// entry.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "crypto/x509.h"
#include "identity/peer_id.h"
#include "identity/user_identity.h"

namespace zuza {

class BaseACLEntry;
class SignedEntry;

// The log category of the access list and its entries.
inline constexpr uint32_t kACLLogCategory = 0x20000;

// The kind, key "type".
enum class ACLEntryType : int32_t { kAccess = 1, kWrite = 2, kAuthority = 3 };

// Key "state". A value read from a dictionary is kept as it is, known or not.
enum class ACLEntryState : uint32_t { kNotValid = 0, kActive = 1, kRevoked = 2 };

// Who signs a new version: the certificate whose private key makes the
// signature, the device recorded as the version's owner, and that device's
// event counter (VavoManager::NextEventId), which numbers the version.
struct ACLSigner {
  std::shared_ptr<X509VavoCertificate> certificate;
  PeerID owner;
  std::function<uint64_t()> next_event_id;
};

// What an entry reports to the list that holds it: called after the entry's
// hash was recomputed. Implemented by FolderACL.
class ACLEntryListener {
 public:
  virtual void OnEntryChanged(BaseACLEntry& entry) = 0;

 protected:
  ~ACLEntryListener() = default;
};

class BaseACLEntry {
 public:
  virtual ~BaseACLEntry() = default;
  BaseACLEntry& operator=(const BaseACLEntry&) = delete;

  virtual ACLEntryType GetType() const = 0;
  // The entry's key in its list: the identity's user id (access), the random
  // id (write), the certificate's subject identity (authority).
  virtual ByteVector GetId() const = 0;
  // The user the entry is about: the user id (access, write), the
  // certificate's subject common name (authority).
  virtual ByteVector GetUserId() const = 0;
  // A copy of the same kind: bytes and lists copied, identity or certificate
  // shared, listener and name copied.
  virtual std::unique_ptr<BaseACLEntry> Clone() const = 0;

  // Adds the main part's keys. False when the kind's part could not be
  // written whole (an identity whose keys do not serialise, a certificate
  // without a DER form); what was written stays.
  virtual bool SerializeMain(BencodedDict& dict) const;
  // Adds "main", "signature" and, unless without_hash, "hash". Always true.
  bool Serialize(BencodedDict& dict, bool without_hash) const;
  // The three trace lines of the entry.
  void Dump() const;

  // Records the owner and the next event number, then signs the main part.
  // The caller has set everything the signature covers.
  void Sign(const ACLSigner& signer);
  // Recomputes the hash and reports it to the listener.
  void UpdateHash();
  // Whether the signature verifies over the main part under the
  // certificate's key; only a certificate authority verifies anything.
  bool VerifyWithCertificate(const X509VavoCertificate& certificate) const;
  // A new version in the given state, signed, at `time` (0: now). Nothing
  // happens when the entry already has that state.
  void SetState(ACLEntryState state, const ACLSigner& signer, int64_t time);
  // The order of two versions of one entry: by otime when one device signed
  // both, else by time, else by hash (bytewise, the longer winning a tie).
  bool IsNewerThan(const BaseACLEntry& other) const;

  const ByteVector& GetHash() const { return hash_; }
  const PeerID& GetOwner() const { return owner_; }
  uint64_t GetOTime() const { return otime_; }
  ACLEntryState GetState() const { return state_; }
  // Seconds since 1970 when the current state took effect.
  int64_t GetTime() const { return time_; }
  const ByteVector& GetSignature() const { return signature_; }
  const ByteVector& GetIssuer() const { return issuer_; }
  const std::string& GetName() const { return name_; }
  // The folder's name, printed by the log lines.
  void SetName(const std::string& name) { name_ = name; }
  ACLEntryListener* GetACL() const { return acl_; }
  // Null while the entry is in no list.
  void SetACL(ACLEntryListener* acl) { acl_ = acl; }

 protected:
  BaseACLEntry() = default;
  BaseACLEntry(const BaseACLEntry&) = default;

  // The steps shared by every new version: time (0: now), signature, hash,
  // trace lines.
  void SignNewVersion(const ACLSigner& signer, int64_t time);
  // The loading constructors' reading; leaves the entry in kNotValid unless
  // every part was read. ReadKind reads the kind's own keys of "main".
  void Read(const BencodedDict& entry, bool recompute_hash);
  virtual bool ReadKind(const BencodedDict& main) = 0;

  void SetStateValue(ACLEntryState state) { state_ = state; }
  void SetTimeOrNow(int64_t time);

 private:
  // The bytes the hash covers: "main" and "signature".
  ByteVector EncodeWithoutHash() const;

  ByteVector hash_;
  ACLEntryListener* acl_ = nullptr;
  PeerID owner_;
  uint64_t otime_ = 0;
  ACLEntryState state_ = ACLEntryState::kNotValid;
  int64_t time_ = 0;
  ByteVector signature_;
  ByteVector issuer_;
  std::string name_;
};

class AccessACLEntry final : public BaseACLEntry {
 public:
  // A new grant (state active) for the identity, at `time` (0: now).
  AccessACLEntry(std::shared_ptr<UserIdentity> identity, const ACLSigner& signer, int64_t time);
  // Reads a dictionary; see the top of this file.
  AccessACLEntry(const BencodedDict& entry, bool recompute_hash);

  ACLEntryType GetType() const override { return ACLEntryType::kAccess; }
  ByteVector GetId() const override;
  ByteVector GetUserId() const override { return GetId(); }
  std::unique_ptr<BaseACLEntry> Clone() const override;
  bool SerializeMain(BencodedDict& dict) const override;

  // A new version naming the user `name`, at `time` (0: now); the state
  // stays. Nothing happens when the name is already that.
  void SetUserName(const std::string& name, const ACLSigner& signer, int64_t time);

  // Never null.
  const std::shared_ptr<UserIdentity>& GetIdentity() const { return identity_; }

 private:
  AccessACLEntry(const AccessACLEntry&) = default;
  bool ReadKind(const BencodedDict& main) override;

  std::shared_ptr<UserIdentity> identity_;
};

// Write and authority grants: revoked once, for good, keeping the signatures
// made under them that stay valid.
class RevocableACLEntry : public BaseACLEntry {
 public:
  // A new version in state revoked with the valid signatures, at `time` (0:
  // now). Revoking a revoked entry is an assertion and false, nothing changed.
  bool Revoke(const ACLSigner& signer, std::vector<ByteVector> valid_signatures, int64_t time);

  // Empty unless revoked.
  const std::vector<ByteVector>& GetValidSignatures() const { return valid_signatures_; }

 protected:
  RevocableACLEntry() = default;
  RevocableACLEntry(const RevocableACLEntry&) = default;

  // Writes "valid_signatures" unless the list is empty.
  void SerializeValidSignatures(BencodedDict& dict) const;
  // Appends each string of "valid_signatures", when present.
  void ReadValidSignatures(const BencodedDict& main);

 private:
  std::vector<ByteVector> valid_signatures_;
};

class WriteACLEntry final : public RevocableACLEntry {
 public:
  static constexpr size_t kIdSize = 8;

  // A new grant (state active, time 0) for the identity's user, under a new
  // random id.
  WriteACLEntry(const UserIdentity& identity, const ACLSigner& signer);
  WriteACLEntry(const BencodedDict& entry, bool recompute_hash);

  ACLEntryType GetType() const override { return ACLEntryType::kWrite; }
  ByteVector GetId() const override { return id_; }
  ByteVector GetUserId() const override { return user_; }
  std::unique_ptr<BaseACLEntry> Clone() const override;
  bool SerializeMain(BencodedDict& dict) const override;

  const ByteVector& GetUser() const { return user_; }

  // Whether this grant covers the file version: an active grant the versions
  // from its time on, a revoked one only those whose signatures it kept.
  // Defined with the list's verification (acl_verification.cc).
  bool VerifyFileEntry(const SignedEntry& file) const;

 private:
  WriteACLEntry(const WriteACLEntry&) = default;
  bool ReadKind(const BencodedDict& main) override;

  ByteVector id_;
  ByteVector user_;
};

class AuthorityACLEntry final : public RevocableACLEntry {
 public:
  // A new grant (state active) for the certificate, at `time` (0: now).
  AuthorityACLEntry(std::shared_ptr<X509VavoCertificate> certificate, const ACLSigner& signer, int64_t time);
  AuthorityACLEntry(const BencodedDict& entry, bool recompute_hash);

  ACLEntryType GetType() const override { return ACLEntryType::kAuthority; }
  ByteVector GetId() const override;
  ByteVector GetUserId() const override;
  std::unique_ptr<BaseACLEntry> Clone() const override;
  bool SerializeMain(BencodedDict& dict) const override;

  // Null only in an entry that did not read.
  const std::shared_ptr<X509VavoCertificate>& GetCertificate() const { return certificate_; }

  // Whether the entry's signature verifies under this authority's
  // certificate; once revoked, only for the signatures it kept valid.
  // Defined with the list's verification (acl_verification.cc).
  bool VerifySignedEntry(const BaseACLEntry& entry) const;

 private:
  AuthorityACLEntry(const AuthorityACLEntry&) = default;
  bool ReadKind(const BencodedDict& main) override;

  std::shared_ptr<X509VavoCertificate> certificate_;
};

}  // namespace zuza
