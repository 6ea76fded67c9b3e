#pragma once
// FolderACL: the signed access list of one certificate-managed folder. It
// holds the folder's ACL entries (identity/acl_entry.h) keyed by entry id, the
// folder's root certificate, and a hash over the whole list that peers
// compare to decide whether their lists must be merged. It answers the
// access questions about users, a peer's certificate chain and the writer of
// a file version, and decides whether each entry's signature traces back to
// the root (identity/acl_verification.cc).
//
// Ownership: lists are shared through std::shared_ptr (the managed folder
// key, the folder's transfer). The list's store shares its entries with
// anyone who holds one, so an entry replaced under its id lives on with its
// other holders; an entry is bound to the list (its listener) only while the
// list holds it. The listener and the files controller are not owned; the
// controller is held weakly, the listener must outlive the list.
//
// Threads: no lock of its own. Every use, including the chain check of a
// peer's TLS handshake, is serialised by the caller (the core lock).
//
// Errors: checks answer false and log why (category 0x20000).
//
// Saved form (a dictionary, inside the folder key's):
//   "entries"  list of the entries' saved forms, in key order
//   "hash"     the list's hash: 20 bytes, empty when never computed

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "crypto/x509.h"
#include "identity/acl_entry.h"
#include "identity/acl_file_entries.h"
#include "identity/peer_id.h"
#include "identity/signable_entry.h"

namespace zuza {

class FolderKey;

// Entry ids in bytewise order; a prefix sorts before the longer id.
struct ACLIdOrder {
  bool operator()(const ByteVector& a, const ByteVector& b) const;
};

using ACLUserIds = std::set<ByteVector, ACLIdOrder>;

// Implemented by the folder's transfer.
class FolderACLListener {
 public:
  // The list's hash changed.
  virtual void OnACLChanged() = 0;
  // A merge changed or removed entries about these users.
  virtual void OnACLUsersChanged(const ACLUserIds& users) = 0;

 protected:
  ~FolderACLListener() = default;
};

// The entries of a list, with what verifying them needs. Copyable: a copy
// is a trial store that shares the same entries.
class ACLEntryStore {
 public:
  using Entries = std::map<ByteVector, std::shared_ptr<BaseACLEntry>, ACLIdOrder>;

  ACLEntryStore(std::shared_ptr<X509VavoCertificate> root_certificate, std::string name);

  // Stores the entry under its id; the entry it replaces, if any, is
  // released by the store and returned.
  std::shared_ptr<BaseACLEntry> Put(std::shared_ptr<BaseACLEntry> entry);
  // The entry under the id; null when none.
  std::shared_ptr<BaseACLEntry> Find(const ByteVector& id) const;
  const Entries& entries() const { return entries_; }
  const std::shared_ptr<X509VavoCertificate>& root_certificate() const { return root_certificate_; }
  void SetName(const std::string& name) { name_ = name; }

  // Whether the entry's signature traces back to the root certificate
  // through authority entries of this store.
  bool VerifyEntrySignature(const BaseACLEntry& entry) const;
  // Verifies every entry, issuers before what they signed. Failing entries
  // leave the store at once (so what they issued fails too) and are
  // appended to removed. True when none failed.
  bool Verify(std::vector<std::shared_ptr<BaseACLEntry>>& removed);

 private:
  // The authority certificates from the root down to the entry's
  // certificate's issuer; empty when an issuer is missing or repeats.
  std::vector<std::shared_ptr<X509VavoCertificate>> AuthorityChain(const AuthorityACLEntry& entry) const;

  Entries entries_;
  std::shared_ptr<X509VavoCertificate> root_certificate_;
  std::string name_;
};

class FolderACL final : public ACLEntryListener {
 public:
  // An empty list: no listener, empty hash, name and owner id.
  explicit FolderACL(std::shared_ptr<X509VavoCertificate> root_certificate);
  // A saved list. When an entry cannot be read it is dropped and the hash is
  // recomputed (the listener hears of it); otherwise too the hash is
  // recomputed, so it always matches the entries.
  static std::shared_ptr<FolderACL> FolderACLFromDict(std::shared_ptr<X509VavoCertificate> root_certificate,
                                                      const BencodedDict& dict, FolderACLListener* listener);
  // Unbinds the entries it holds.
  ~FolderACL();
  FolderACL(const FolderACL&) = delete;
  FolderACL& operator=(const FolderACL&) = delete;

  // One entry of the right kind from its saved or received form; null (and
  // logged, unless it has no "main") when it is no valid entry.
  std::shared_ptr<BaseACLEntry> BuildEntry(const BencodedDict& dict, bool recomputeHash) const;

  // Adds "entries" and "hash". Always true.
  bool Save(BencodedDict& dict) const;
  // Stores the entry, binds it to the list and recomputes the hash.
  void AddEntry(std::shared_ptr<BaseACLEntry> entry);
  // Recomputes the hash and tells the listener.
  void UpdateHash();
  void OnEntryChanged(BaseACLEntry& entry) override;
  // The "%s" of the list's and its entries' log lines.
  void SetName(const std::string& name);
  // Null: the list tells no one.
  void SetListener(FolderACLListener* listener) { listener_ = listener; }
  // The owner id of the entries the list signs itself becomes the key's
  // peer id, or the device's when the key has none.
  void SetFilesController(const std::shared_ptr<ACLFileEntries>& files, const FolderKey& key);
  // The dump lines of every entry.
  void Dump() const;

  const ByteVector& GetHash() const { return hash_; }
  const std::shared_ptr<X509VavoCertificate>& GetRootCertificate() const { return root_certificate_; }
  const ACLEntryStore& GetStore() const { return store_; }
  const PeerID& GetOwnerId() const { return owner_id_; }

  // Merging with a peer's list (identity/acl_merge.cc). The entries to send
  // stay the store's; ProcessEntries drops from them any entry it replaced
  // or removed, so only current versions go out.
  //
  // Appends {"id", "hash"} of every entry, in key order.
  void GetNodes(BencodedList& list) const;
  // The ids of the peer's summary that the store lacks or holds in another
  // version go to requestIds; the entries the summary lacks to localOnly.
  void CompareNodes(const BencodedList& remoteNodes, std::vector<ByteVector>& requestIds,
                    std::vector<std::shared_ptr<BaseACLEntry>>& localOnly) const;
  // Appends the form without "hash" of each requested entry, in order,
  // up to the first id the store lacks.
  void GetEntries(BencodedList& list, std::span<const ByteVector> ids) const;
  // Applies a peer's entries: a newer version replaces the local one unless
  // that is a revoked write or authority grant; an older one leaves the
  // local version in outNewer. Nothing is stored that does not verify
  // together with the rest. False, nothing changed, when an entry does not
  // read; false too when an entry failed verification.
  bool ProcessEntries(const BencodedList& remoteList, bool isInitiator,
                      std::vector<std::shared_ptr<BaseACLEntry>>& outNewer);
  // Whether ProcessEntries would take the peer's entries without refusing
  // any: every entry reads, and what it would store verifies together with
  // the list. Changes nothing; a merge asks before it stores anything.
  bool WouldAcceptEntries(const BencodedList& remoteList) const;

  // Access questions.
  bool IsAccessGranted(const ByteVector& user_id) const;
  bool IsAccessRevoked(const ByteVector& user_id) const;
  // False only when an access entry under the certificate's subject common
  // name is revoked.
  bool IsCertificateNotRevoked(const X509VavoCertificate& certificate) const;

  // Finders; null when nothing matches.
  std::shared_ptr<BaseACLEntry> Find(const ByteVector& id) const;
  std::shared_ptr<AccessACLEntry> FindAccessEntry(const ByteVector& id) const;
  std::shared_ptr<AuthorityACLEntry> FindAuthorityEntry(const ByteVector& id) const;
  // The first in key order that is active.
  std::shared_ptr<WriteACLEntry> FindActiveWriteEntry(const ByteVector& user_id) const;
  std::shared_ptr<AuthorityACLEntry> FindActiveAuthorityByCN(const ByteVector& common_name) const;
  // The latest; on equal times the first in key order.
  std::shared_ptr<BaseACLEntry> FindNewestEntryForUser(const ByteVector& user_id) const;

  // The revocations sign as the signer authority (its certificate holding
  // its private key) for the list's owner id, numbered by next_event_id
  // (VavoManager::NextEventId), at `time` (0: now).
  //
  // Revokes the write grant, keeping valid the signatures of the versions
  // its user wrote while it held (none when the files controller is gone).
  // False, nothing changed, unless the signer and the grant are active.
  bool RevokeWriteEntry(const AuthorityACLEntry& signer, WriteACLEntry& entry,
                        const std::function<uint64_t()>& next_event_id, int64_t time);
  // Revokes the authority, keeping valid the signatures of the entries it
  // issued. False, nothing changed, unless the signer is active; false when
  // the authority is revoked already.
  bool RevokeAuthorityEntry(const AuthorityACLEntry& signer, AuthorityACLEntry& entry,
                            const std::function<uint64_t()>& next_event_id, int64_t time);

  // Whether every certificate of a peer's chain (root first, the peer's own
  // last) is vouched for by the list, and the last is not revoked.
  bool CheckCertificatesChain(std::span<const std::shared_ptr<X509VavoCertificate>> chain) const;
  // Whether the file version was signed, over its plain dictionary for the
  // key, by a user with an access entry and a write grant that covers it.
  bool VerifyFileSignature(const SignedEntry& file, const FolderKey& key) const;
  // Whether some write grant of the version's writer covers it; no
  // signature check.
  bool CheckWriteAccess(const SignedEntry& file) const;

  // The authority entries from the certificate's issuer up to the root's
  // (excluded), issuer first; ends at the first issuer the list lacks, and
  // after as many steps as the list has entries.
  std::vector<std::shared_ptr<AuthorityACLEntry>> GetEntryChain(const X509VavoCertificate& certificate) const;
  // Appends the entry and, once each, every authority entry above it: the
  // issuers of its signature and, for an authority, of its certificate.
  void CollectIssuerEntries(const std::shared_ptr<BaseACLEntry>& entry,
                            std::vector<std::shared_ptr<BaseACLEntry>>& list) const;

 private:
  // The first entry in key order of the type, active, about the user (its
  // GetUserId); null when none is.
  template <typename Entry>
  std::shared_ptr<Entry> FindActive(ACLEntryType type, const ByteVector& user_id) const;
  // Each call of `visit` gets a write entry of the user, in key order,
  // until it answers true; true when one did.
  template <typename Visit>
  bool AnyWriteEntryOf(std::span<const uint8_t> user_id, Visit visit) const;
  ACLSigner SignerFor(const AuthorityACLEntry& authority,
                      const std::function<uint64_t()>& next_event_id) const;
  // SHA-1 over the entries' hashes in key order.
  ByteVector ComputeHash() const;
  // Binds a stored entry to the list; unbinds the one it replaced.
  void Bind(BaseACLEntry& entry, const std::shared_ptr<BaseACLEntry>& replaced);

  std::shared_ptr<X509VavoCertificate> root_certificate_;
  ACLEntryStore store_;
  ByteVector hash_;
  FolderACLListener* listener_ = nullptr;
  PeerID owner_id_;
  std::string name_;
  std::weak_ptr<ACLFileEntries> files_;
};

}  // namespace zuza
