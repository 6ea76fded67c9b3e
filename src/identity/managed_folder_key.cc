#include "identity/managed_folder_key.h"

#include <utility>

#include "crypto/hash.h"
#include "identity/acl_entry.h"
#include "identity/folder_acl.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

// The certificate's DER bytes; empty when it is absent or does not encode.
ByteVector Der(const std::shared_ptr<X509VavoCertificate>& certificate) {
  if (!certificate) return {};
  SerializedEntity der = certificate->Serialize();
  if (!der.IsUsable()) return {};
  return ByteVector(std::move(der));
}

// A certificate decoded from the bytes under the key; null when there are none.
std::shared_ptr<X509VavoCertificate> ReadCertificate(const BencodedDict& dict, const char* key) {
  const ByteVector der = dict.GetBytes(key);
  if (der.empty()) return nullptr;
  return std::make_shared<X509VavoCertificate>(der);
}

bool HoldsPrivateKeys(const UserIdentity& identity) {
  return identity.GetAccessPrivateKey() && identity.GetAuthorityPrivateKey() && identity.GetFilePrivateKey();
}

}  // namespace

ManagedFolderKey::ManagedFolderKey(std::shared_ptr<UserIdentity> identity,
                                   std::shared_ptr<X509VavoCertificate> root,
                                   std::shared_ptr<X509VavoCertificate> access)
    : root_(std::move(root)), access_(std::move(access)), identity_(std::move(identity)) {
  ComputeKeyId();
}

ManagedFolderKey::ManagedFolderKey(const std::shared_ptr<UserIdentity>& identity, const BencodedDict& dict)
    : FolderKey(dict) {
  // The sign time belongs to a form that holds both certificates.
  SetSignTime(0);
  access_ = ReadCertificate(dict, "access_cert");
  if (!access_ || !access_->IsValid()) return;
  root_ = ReadCertificate(dict, "root_cert");
  if (!root_) return;
  SetSignTime(dict.GetInt64("sign_time"));
  forceReadOnly_ = dict.GetBool("force_ro");
  if (!root_->IsValid() || !identity) return;
  // The access certificate is issued to the identity it opens under, and
  // only an identity with its private keys can use it.
  if (access_->GetSubjectCommonName() != identity->GetId() || !HoldsPrivateKeys(*identity)) return;
  identity_ = identity;
  access_->SetPrivateKey(identity_->GetAccessPrivateKey());
  ComputeKeyId();
}

void ManagedFolderKey::ComputeKeyId() {
  const ByteVector der = Der(root_);
  if (der.empty()) return;
  keyId_ = Sha3().Update(der).Final();
}

void ManagedFolderKey::SetACL(std::shared_ptr<FolderACL> acl) {
  std::lock_guard lock(aclMutex_);
  acl_ = std::move(acl);
}

std::shared_ptr<FolderACL> ManagedFolderKey::GetACL() const {
  std::lock_guard lock(aclMutex_);
  return acl_;
}

bool ManagedFolderKey::IsValid() const {
  return identity_ && identity_->IsValid() && root_ && root_->IsValid() && access_ && access_->IsValid();
}

ByteVector ManagedFolderKey::GetUserKey() const {
  // Entries of a version made here carry exactly this many bytes.
  if (identity_ && identity_->GetId().size() == SignedEntry::kUserKeySize) return identity_->GetId();
  return ByteVector(SignedEntry::kUserKeySize, 0);
}

ByteVector ManagedFolderKey::OwnUserId() const {
  return identity_ ? identity_->GetId() : ByteVector();
}

std::shared_ptr<FolderACL> ManagedFolderKey::OwnACL() const {
  // Without an identity the key has no user to ask the list about.
  return identity_ ? GetACL() : nullptr;
}

bool ManagedFolderKey::InEffect(const BaseACLEntry* entry) {
  return entry && entry->GetTime() <= CachedWallClockSeconds.load(std::memory_order_relaxed);
}

bool ManagedFolderKey::CanWrite() const {
  return !forceReadOnly_ && InEffect(GetOwnACLEntry().get());
}

bool ManagedFolderKey::IsOwner() const {
  return InEffect(GetOwnAuthorityEntry().get());
}

bool ManagedFolderKey::HasOwnEntryInForce() const {
  return InEffect(GetOwnAccessEntry().get());
}

std::shared_ptr<AccessACLEntry> ManagedFolderKey::GetOwnAccessEntry() const {
  const std::shared_ptr<FolderACL> acl = OwnACL();
  return acl ? acl->FindAccessEntry(OwnUserId()) : nullptr;
}

std::shared_ptr<WriteACLEntry> ManagedFolderKey::GetOwnACLEntry() const {
  const std::shared_ptr<FolderACL> acl = OwnACL();
  return acl ? acl->FindActiveWriteEntry(OwnUserId()) : nullptr;
}

std::shared_ptr<AuthorityACLEntry> ManagedFolderKey::GetOwnAuthorityEntry() const {
  const std::shared_ptr<FolderACL> acl = OwnACL();
  return acl ? acl->FindActiveAuthorityByCN(OwnUserId()) : nullptr;
}

std::shared_ptr<X509VavoCertificate> ManagedFolderKey::GetSigningCertificate() const {
  const std::shared_ptr<AuthorityACLEntry> entry = GetOwnAuthorityEntry();
  if (!entry) return nullptr;
  const std::shared_ptr<X509VavoCertificate>& certificate = entry->GetCertificate();
  certificate->SetPrivateKey(identity_->GetAuthorityPrivateKey());
  return certificate;
}

bool ManagedFolderKey::VerifyEntrySignature(const SignedEntry& entry) const {
  const std::shared_ptr<FolderACL> acl = OwnACL();
  return acl && acl->VerifyFileSignature(entry, *this);
}

bool ManagedFolderKey::SignEntry(SignableEntry& entry, bool refresh) {
  if (refresh) entry.TakeNextEventId();
  if (!identity_ || !identity_->GetFilePrivateKey()) return false;
  BencodedDict dict;
  // The plain form: a managed folder is never encrypted.
  entry.ToDictForKey(dict, false, *this);
  const ByteVector signature = identity_->GetFilePrivateKey()->Sign(dict.Encode());
  if (signature.size() != SignedEntry::kSignatureSize) return false;
  entry.SetSignature(
      std::span<const uint8_t, SignedEntry::kSignatureSize>(signature.data(), signature.size()));
  SetSignTime(CachedWallClockSeconds.load(std::memory_order_relaxed));
  return true;
}

bool ManagedFolderKey::Save(BencodedDict& dict, bool shared) const {
  const ByteVector access = Der(access_);
  const ByteVector root = Der(root_);
  if (access.empty() || root.empty()) return false;
  dict.SetBytes("access_cert", access);
  dict.SetBytes("root_cert", root);
  if (!shared) dict.SetBool("force_ro", forceReadOnly_);
  SaveLocalFields(dict, shared);
  return true;
}

std::shared_ptr<FolderKey> ManagedFolderKey::Clone() const {
  // A key that cannot be saved leaves the form empty, which loads as nothing.
  BencodedDict saved;
  Save(saved, false);
  std::shared_ptr<FolderKey> clone = Load(identity_, saved);
  if (!clone || !clone->IsManaged()) return clone;
  if (const std::shared_ptr<FolderACL> acl = GetACL()) {
    // A list of its own: the clone's folder changes it without touching ours.
    BencodedDict list;
    acl->Save(list);
    static_cast<ManagedFolderKey&>(*clone).SetACL(FolderACL::FolderACLFromDict(root_, list, nullptr));
  }
  return clone;
}

std::vector<std::shared_ptr<AuthorityACLEntry>> ManagedFolderKey::GetEntryChain(
    const X509VavoCertificate& certificate) const {
  const std::shared_ptr<FolderACL> acl = GetACL();
  if (!acl) return {};
  return acl->GetEntryChain(certificate);
}

std::vector<std::shared_ptr<X509VavoCertificate>> ManagedFolderKey::GetCertificateChain() const {
  if (!root_) return {};
  std::vector<std::shared_ptr<X509VavoCertificate>> chain{root_};
  if (!access_) return chain;
  for (const std::shared_ptr<AuthorityACLEntry>& entry : GetEntryChain(*access_)) {
    chain.push_back(entry->GetCertificate());
  }
  return chain;
}

void ManagedFolderKey::CollectIssuerEntries(const std::shared_ptr<BaseACLEntry>& entry,
                                            std::vector<std::shared_ptr<BaseACLEntry>>& list) const {
  if (const std::shared_ptr<FolderACL> acl = GetACL()) acl->CollectIssuerEntries(entry, list);
}

std::unique_ptr<BaseHash> ManagedFolderKey::NewTreeHasher() const {
  return CreateSha1Hash();
}
std::unique_ptr<BaseHash> ManagedFolderKey::NewHavePiecesHasher() const {
  return CreateSha1Hash();
}
std::unique_ptr<BaseHash> ManagedFolderKey::NewPieceHasher() const {
  return CreateSha1Hash();
}
std::unique_ptr<BaseHash> ManagedFolderKey::NewMetadataHasher() const {
  return CreateSha1Hash();
}
std::unique_ptr<BaseHash> ManagedFolderKey::NewInfoHasher() const {
  return CreateSha1Hash();
}
std::unique_ptr<BaseHash> ManagedFolderKey::NewKeyHasher() const {
  return CreateSha1Hash();
}
std::unique_ptr<BaseHash> ManagedFolderKey::NewSha1Hasher() const {
  return CreateSha1Hash();
}

}  // namespace zuza
