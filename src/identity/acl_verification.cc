// Whether the access list vouches for its own entries, for a peer's
// certificate chain and for the writer of a file version: every signature
// must trace back to the folder's root certificate through authority
// entries of the list.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "base/log.h"
#include "identity/acl_entry.h"
#include "identity/folder_acl.h"
#include "identity/folder_key.h"

namespace zuza {

namespace {

// Authority certificates must be good for S/MIME signing
// (X509_PURPOSE_SMIME_SIGN).
constexpr int kSmimeSignPurpose = 4;

bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool SameDer(const ISerializable& a, const ISerializable& b) {
  const SerializedEntity der_a = a.Serialize();
  return der_a.IsUsable() && der_a == b.Serialize();
}

// Whether the store's entry under the presented certificate's key is about
// that very certificate: an authority entry holding it, or (the peer's own,
// last certificate) an access entry whose identity's access key it carries.
bool EntryHoldsCertificate(const BaseACLEntry& entry, const X509VavoCertificate& certificate, bool last) {
  if (last) {
    if (entry.GetType() != ACLEntryType::kAccess) return false;
    const std::shared_ptr<RSAPublicKey>& access_key =
        static_cast<const AccessACLEntry&>(entry).GetIdentity()->GetAccessPublicKey();
    const std::shared_ptr<RSAPublicKey> presented_key = certificate.GetPublicKey();
    return access_key && presented_key && SameDer(*access_key, *presented_key);
  }
  if (entry.GetType() != ACLEntryType::kAuthority) return false;
  const std::shared_ptr<X509VavoCertificate>& held =
      static_cast<const AuthorityACLEntry&>(entry).GetCertificate();
  return held && SameDer(*held, certificate);
}

}  // namespace

bool AuthorityACLEntry::VerifySignedEntry(const BaseACLEntry& entry) const {
  if (!entry.VerifyWithCertificate(*certificate_)) return false;
  if (GetState() != ACLEntryState::kRevoked) return true;
  const std::vector<ByteVector>& kept = GetValidSignatures();
  return std::find(kept.begin(), kept.end(), entry.GetSignature()) != kept.end();
}

bool WriteACLEntry::VerifyFileEntry(const SignedEntry& file) const {
  const int64_t file_time = file.GetTime();
  if (GetState() == ACLEntryState::kRevoked) {
    const std::vector<ByteVector>& kept = GetValidSignatures();
    const bool found = std::any_of(kept.begin(), kept.end(), [&](const ByteVector& kept_one) {
      return SameBytes(kept_one, file.GetSignature());
    });
    if (!found) {
      LogMaskedStrict(kACLLogCategory, "ACL[%s]: WriteEntry was revoked - %O fetime: %t, time: %t",
                      GetName().c_str(), file.GetPathFmt().get(), file_time, GetTime());
    }
    return found;
  }
  if (GetState() == ACLEntryState::kActive && file_time >= GetTime()) return true;
  LogMaskedStrict(
      kACLLogCategory, "ACL[%s]: Failed to VerifyFileSignature - %O state: %d, fetime: %t, time: %t",
      GetName().c_str(), file.GetPathFmt().get(), static_cast<int>(GetState()), file_time, GetTime());
  return false;
}

std::vector<std::shared_ptr<X509VavoCertificate>> ACLEntryStore::AuthorityChain(
    const AuthorityACLEntry& entry) const {
  const ByteVector& root_id = root_certificate_->GetSubjectId();
  std::vector<std::shared_ptr<X509VavoCertificate>> chain;
  // Certificates naming each other as issuers never reach the root: a
  // repeated issuer ends the walk.
  std::set<ByteVector, ACLIdOrder> passed;
  const X509VavoCertificate* current = entry.GetCertificate().get();
  while (current->GetIssuerId() != root_id) {
    const ByteVector& issuer_id = current->GetIssuerId();
    std::shared_ptr<BaseACLEntry> issuer = Find(issuer_id);
    if (!issuer || issuer->GetType() != ACLEntryType::kAuthority || !passed.insert(issuer_id).second)
      return {};
    chain.push_back(static_cast<const AuthorityACLEntry&>(*issuer).GetCertificate());
    current = chain.back().get();
  }
  chain.push_back(root_certificate_);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

bool ACLEntryStore::VerifyEntrySignature(const BaseACLEntry& entry) const {
  if (entry.GetType() == ACLEntryType::kAuthority) {
    const auto& authority = static_cast<const AuthorityACLEntry&>(entry);
    const std::vector<std::shared_ptr<X509VavoCertificate>> chain = AuthorityChain(authority);
    if (chain.empty()) {
      LogMasked(kACLLogCategory,
                "ACL[%s]: VerifyEntrySignature: failed to find intermediate entry to verify chain for "
                "authority entry",
                name_.c_str());
      return false;
    }
    if (!authority.GetCertificate()->VerifyChain(chain, kSmimeSignPurpose)) {
      LogMasked(kACLLogCategory, "ACL[%s]: VerifyEntrySignature: failed to verify chain for authority entry",
                name_.c_str());
      return false;
    }
  }
  std::shared_ptr<BaseACLEntry> issuer = Find(entry.GetIssuer());
  if (issuer && issuer->GetType() == ACLEntryType::kAuthority) {
    return static_cast<const AuthorityACLEntry&>(*issuer).VerifySignedEntry(entry);
  }
  if (entry.GetIssuer() == root_certificate_->GetSubjectId())
    return entry.VerifyWithCertificate(*root_certificate_);
  LogMasked(kACLLogCategory, "ACL[%s]: VerifyEntrySignature: intermediate authority entry not found",
            name_.c_str());
  return false;
}

bool ACLEntryStore::Verify(std::vector<std::shared_ptr<BaseACLEntry>>& removed) {
  // One pass, not a full sort: each entry goes before the first placed one
  // that it issued.
  std::vector<std::shared_ptr<BaseACLEntry>> order;
  for (const auto& [entry_id, entry] : entries_) {
    const ByteVector& id = entry_id;
    auto issued = std::find_if(order.begin(), order.end(), [&](const std::shared_ptr<BaseACLEntry>& placed) {
      return placed->GetIssuer() == id;
    });
    order.insert(issued, entry);
  }
  bool all_verified = true;
  for (const std::shared_ptr<BaseACLEntry>& entry : order) {
    if (VerifyEntrySignature(*entry)) continue;
    const ByteVector id = entry->GetId();
    LogMasked(kACLLogCategory, "ACL[%s]: Verify - failed, entry will be removed: %O", name_.c_str(), &id);
    entry->Dump();
    removed.push_back(entry);
    entries_.erase(id);
    all_verified = false;
  }
  return all_verified;
}

bool FolderACL::CheckCertificatesChain(std::span<const std::shared_ptr<X509VavoCertificate>> chain) const {
  if (chain.empty() || chain.front()->GetIssuerId() != root_certificate_->GetSubjectId()) return false;
  LogMaskedStrict(kACLLogCategory, "ACL[%s]: Checking the certificates chain from user \"%O\"", name_.c_str(),
                  &chain.back()->GetSubjectCommonName());
  for (size_t level = 0; level < chain.size(); ++level) {
    const X509VavoCertificate& certificate = *chain[level];
    const bool last = level + 1 == chain.size();
    const ByteVector& subject_id = certificate.GetSubjectId();
    const ByteVector& issuer_id = certificate.GetIssuerId();
    std::shared_ptr<BaseACLEntry> entry =
        store_.Find(last ? certificate.GetSubjectCommonName() : certificate.GetSubjectId());
    LogMaskedStrict(kACLLogCategory, "ACL[%s]: CheckCertificatesChain - ID: \"%O\", IssuerID: \"%O\"",
                    name_.c_str(), &subject_id, &issuer_id);
    // Matching by name alone would let any certificate carrying a member's
    // name pass: the entry must be about the presented certificate itself.
    if (!entry || !EntryHoldsCertificate(*entry, certificate, last)) {
      LogMasked(
          kACLLogCategory,
          "ACL[%s]: The certificate was not found in a folder ACL - level: %d, ID: \"%O\", IssuerID: \"%O\"",
          name_.c_str(), static_cast<int>(level), &subject_id, &issuer_id);
      Dump();
      return false;
    }
    if (entry->GetState() == ACLEntryState::kNotValid) return false;
    if (std::shared_ptr<AuthorityACLEntry> authority = FindAuthorityEntry(entry->GetIssuer())) {
      if (authority->VerifySignedEntry(*entry)) continue;
      LogMasked(
          kACLLogCategory,
          "ACL[%s]: Found certificate with appropirate ACL entry that has been singed by a revoked authority "
          "certificate - level: %d, ID: \"%O\", IssuerID: \"%O\"",
          name_.c_str(), static_cast<int>(level), &subject_id, &issuer_id);
      const ByteVector authority_id = authority->GetId();
      LogMaskedStrict(kACLLogCategory,
                      "ACL[%s]: Certificate signature verifier - ID: \"%O\", IssuerID: \"%O\"", name_.c_str(),
                      &authority_id, &entry->GetIssuer());
      Dump();
      return false;
    }
    const bool issuer_presented =
        std::any_of(chain.begin(), chain.end(), [&](const std::shared_ptr<X509VavoCertificate>& presented) {
          return presented->GetSubjectId() == entry->GetIssuer();
        });
    if (!issuer_presented) {
      const ByteVector entry_id = entry->GetId();
      LogMasked(kACLLogCategory,
                "ACL[%s]: The ACL entry \"%O\" was signed by unknown Authority ACL Entry \"%O\" which is not "
                "stored in "
                "folder ACL and certificates chain",
                name_.c_str(), &entry_id, &entry->GetIssuer());
      Dump();
      return false;
    }
  }
  if (!IsCertificateNotRevoked(*chain.back())) {
    LogMasked(kACLLogCategory, "ACL[%s]: The access certificate was revoked", name_.c_str());
    return false;
  }
  return true;
}

template <typename Visit>
bool FolderACL::AnyWriteEntryOf(std::span<const uint8_t> user_id, Visit visit) const {
  for (const auto& [id, entry] : store_.entries()) {
    if (entry->GetType() != ACLEntryType::kWrite) continue;
    const auto& write = static_cast<const WriteACLEntry&>(*entry);
    if (SameBytes(write.GetUser(), user_id) && visit(write)) return true;
  }
  return false;
}

bool FolderACL::VerifyFileSignature(const SignedEntry& file, const FolderKey& key) const {
  const ByteVector user(file.GetKeyBytes().data(), file.GetKeyBytes().size());
  std::shared_ptr<AccessACLEntry> access = FindAccessEntry(user);
  if (!access) {
    LogMasked(kACLLogCategory, "ACL[%s]: VerifyFileSignature: failed to find access entry for user %O",
              name_.c_str(), &user);
    return false;
  }
  const ByteVector access_id = access->GetId();
  BencodedDict dict;
  file.ToDictForKey(dict, false, key);
  const std::shared_ptr<ED25519PublicKey>& file_key = access->GetIdentity()->GetFilePublicKey();
  if (!file_key || !file_key->Verify(dict.Encode(), file.GetSignature())) {
    LogMasked(kACLLogCategory, "ACL[%s]: VerifyFileSignature: failed to verify ed25519 signature, user: %O",
              name_.c_str(), &access_id);
    return false;
  }
  if (AnyWriteEntryOf(access_id, [&](const WriteACLEntry& write) { return write.VerifyFileEntry(file); }))
    return true;
  LogMasked(kACLLogCategory, "ACL[%s]: VerifyFileSignature: failed to find valid WriteACLEntry, user: %O",
            name_.c_str(), &access_id);
  return false;
}

bool FolderACL::CheckWriteAccess(const SignedEntry& file) const {
  return AnyWriteEntryOf(file.GetKeyBytes(),
                         [&](const WriteACLEntry& write) { return write.VerifyFileEntry(file); });
}

std::vector<std::shared_ptr<AuthorityACLEntry>> FolderACL::GetEntryChain(
    const X509VavoCertificate& certificate) const {
  std::vector<std::shared_ptr<AuthorityACLEntry>> chain;
  const X509VavoCertificate* current = &certificate;
  std::shared_ptr<AuthorityACLEntry> issuer = FindAuthorityEntry(current->GetIssuerId());
  // A chain longer than the list has entries has looped.
  for (size_t step = 0; step < store_.entries().size(); ++step) {
    if (!issuer || root_certificate_->GetSubjectId() == current->GetSubjectId()) break;
    chain.push_back(issuer);
    current = issuer->GetCertificate().get();
    issuer = FindAuthorityEntry(current->GetIssuerId());
  }
  return chain;
}

void FolderACL::CollectIssuerEntries(const std::shared_ptr<BaseACLEntry>& entry,
                                     std::vector<std::shared_ptr<BaseACLEntry>>& list) const {
  // Depth first, the signature's issuer before the certificate's. Each entry
  // is listed once, so the walk ends after at most as many entries as the
  // list holds, whatever loops the issuers make.
  std::vector<std::shared_ptr<BaseACLEntry>> pending{entry};
  while (!pending.empty()) {
    std::shared_ptr<BaseACLEntry> next = std::move(pending.back());
    pending.pop_back();
    if (!next || std::find(list.begin(), list.end(), next) != list.end()) continue;
    list.push_back(next);
    if (next->GetType() == ACLEntryType::kAuthority) {
      const auto& authority = static_cast<const AuthorityACLEntry&>(*next);
      pending.push_back(FindAuthorityEntry(authority.GetCertificate()->GetIssuerId()));
    }
    pending.push_back(FindAuthorityEntry(next->GetIssuer()));
  }
}

}  // namespace zuza
