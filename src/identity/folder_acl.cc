#include "identity/folder_acl.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "codec/benc_list.h"
#include "crypto/hash.h"
#include "identity/folder_key.h"

namespace zuza {

bool ACLIdOrder::operator()(const ByteVector& a, const ByteVector& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

ACLEntryStore::ACLEntryStore(std::shared_ptr<X509VavoCertificate> root_certificate, std::string name)
    : root_certificate_(std::move(root_certificate)), name_(std::move(name)) {}

std::shared_ptr<BaseACLEntry> ACLEntryStore::Put(std::shared_ptr<BaseACLEntry> entry) {
  ByteVector id = entry->GetId();
  auto [slot, inserted] = entries_.try_emplace(std::move(id), entry);
  if (inserted) return nullptr;
  return std::exchange(slot->second, std::move(entry));
}

std::shared_ptr<BaseACLEntry> ACLEntryStore::Find(const ByteVector& id) const {
  auto found = entries_.find(id);
  return found == entries_.end() ? nullptr : found->second;
}

FolderACL::FolderACL(std::shared_ptr<X509VavoCertificate> root_certificate)
    : root_certificate_(std::move(root_certificate)), store_(root_certificate_, std::string()) {}

std::shared_ptr<FolderACL> FolderACL::FolderACLFromDict(std::shared_ptr<X509VavoCertificate> root_certificate,
                                                        const BencodedDict& dict,
                                                        FolderACLListener* listener) {
  auto acl = std::make_shared<FolderACL>(std::move(root_certificate));
  acl->listener_ = listener;
  const BencodedList* saved = dict.GetListConst("entries");
  if (!saved) return acl;
  bool incomplete = false;
  for (size_t i = 0; i < saved->Size(); ++i) {
    const BencodedDict* saved_entry = saved->At(i)->AsDict();
    if (!saved_entry) continue;
    std::shared_ptr<BaseACLEntry> entry = acl->BuildEntry(*saved_entry, false);
    if (!entry) {
      incomplete = true;
      continue;
    }
    acl->Bind(*entry, acl->store_.Put(entry));
  }
  // A saved hash is not trusted: one that does not match the entries would
  // make peers merge forever or never.
  if (incomplete) {
    acl->UpdateHash();
  } else {
    acl->hash_ = acl->ComputeHash();
  }
  return acl;
}

FolderACL::~FolderACL() {
  for (const auto& [id, entry] : store_.entries()) {
    if (entry->GetACL() == this) entry->SetACL(nullptr);
  }
}

std::shared_ptr<BaseACLEntry> FolderACL::BuildEntry(const BencodedDict& dict, bool recomputeHash) const {
  const BencodedDict* main = dict.GetDictConst("main");
  if (!main) return nullptr;
  std::shared_ptr<BaseACLEntry> entry;
  switch (static_cast<ACLEntryType>(main->GetInt("type", 0))) {
    case ACLEntryType::kAccess:
      entry = std::make_shared<AccessACLEntry>(dict, recomputeHash);
      break;
    case ACLEntryType::kWrite:
      entry = std::make_shared<WriteACLEntry>(dict, recomputeHash);
      break;
    case ACLEntryType::kAuthority:
      entry = std::make_shared<AuthorityACLEntry>(dict, recomputeHash);
      break;
    default:
      LogMasked(kACLLogCategory, "ACL[%s]: BuildEntry failed - invalid type", name_.c_str());
      return nullptr;
  }
  if (entry->GetState() == ACLEntryState::kNotValid) {
    LogMasked(kACLLogCategory, "ACL[%s]: BuildEntry failed - entry not valid", name_.c_str());
    return nullptr;
  }
  return entry;
}

bool FolderACL::Save(BencodedDict& dict) const {
  BencodedList* saved = dict.AddList("entries");
  for (const auto& [id, entry] : store_.entries()) entry->Serialize(*saved->AddDict(), false);
  dict.SetString("hash", hash_.data(), ptrdiff_t(hash_.size()));
  return true;
}

void FolderACL::AddEntry(std::shared_ptr<BaseACLEntry> entry) {
  BaseACLEntry& added = *entry;
  Bind(added, store_.Put(std::move(entry)));
  UpdateHash();
}

void FolderACL::Bind(BaseACLEntry& entry, const std::shared_ptr<BaseACLEntry>& replaced) {
  if (replaced && replaced.get() != &entry && replaced->GetACL() == this) replaced->SetACL(nullptr);
  entry.SetACL(this);
  entry.SetName(name_);
}

ByteVector FolderACL::ComputeHash() const {
  std::unique_ptr<BaseHash> sha1 = CreateSha1Hash();
  for (const auto& [id, entry] : store_.entries()) sha1->Update(entry->GetHash());
  return sha1->Final();
}

void FolderACL::UpdateHash() {
  hash_ = ComputeHash();
  if (listener_) listener_->OnACLChanged();
}

void FolderACL::OnEntryChanged(BaseACLEntry&) {
  UpdateHash();
}

void FolderACL::SetName(const std::string& name) {
  name_ = name;
  store_.SetName(name);
  for (const auto& [id, entry] : store_.entries()) entry->SetName(name);
}

void FolderACL::SetFilesController(const std::shared_ptr<ACLFileEntries>& files, const FolderKey& key) {
  files_ = files;
  owner_id_ = PeerIdOrLocal(key.GetPeerId());
}

void FolderACL::Dump() const {
  LogMaskedStrict(kACLLogCategory, "ACL[%s]: Dumping all entries:", name_.c_str());
  for (const auto& [id, entry] : store_.entries()) entry->Dump();
}

bool FolderACL::IsAccessGranted(const ByteVector& user_id) const {
  std::shared_ptr<AccessACLEntry> entry = FindAccessEntry(user_id);
  return entry && entry->GetState() == ACLEntryState::kActive;
}

bool FolderACL::IsAccessRevoked(const ByteVector& user_id) const {
  std::shared_ptr<AccessACLEntry> entry = FindAccessEntry(user_id);
  return entry && entry->GetState() == ACLEntryState::kRevoked;
}

bool FolderACL::IsCertificateNotRevoked(const X509VavoCertificate& certificate) const {
  return !IsAccessRevoked(certificate.GetSubjectCommonName());
}

std::shared_ptr<BaseACLEntry> FolderACL::Find(const ByteVector& id) const {
  return store_.Find(id);
}

std::shared_ptr<AccessACLEntry> FolderACL::FindAccessEntry(const ByteVector& id) const {
  std::shared_ptr<BaseACLEntry> entry = store_.Find(id);
  if (!entry || entry->GetType() != ACLEntryType::kAccess) return nullptr;
  return std::static_pointer_cast<AccessACLEntry>(std::move(entry));
}

std::shared_ptr<AuthorityACLEntry> FolderACL::FindAuthorityEntry(const ByteVector& id) const {
  std::shared_ptr<BaseACLEntry> entry = store_.Find(id);
  if (!entry || entry->GetType() != ACLEntryType::kAuthority) return nullptr;
  return std::static_pointer_cast<AuthorityACLEntry>(std::move(entry));
}

template <typename Entry>
std::shared_ptr<Entry> FolderACL::FindActive(ACLEntryType type, const ByteVector& user_id) const {
  for (const auto& [id, entry] : store_.entries()) {
    if (entry->GetType() == type && entry->GetState() == ACLEntryState::kActive && entry->GetUserId() == user_id) {
      return std::static_pointer_cast<Entry>(entry);
    }
  }
  return nullptr;
}

std::shared_ptr<WriteACLEntry> FolderACL::FindActiveWriteEntry(const ByteVector& user_id) const {
  return FindActive<WriteACLEntry>(ACLEntryType::kWrite, user_id);
}

std::shared_ptr<AuthorityACLEntry> FolderACL::FindActiveAuthorityByCN(const ByteVector& common_name) const {
  return FindActive<AuthorityACLEntry>(ACLEntryType::kAuthority, common_name);
}

std::shared_ptr<BaseACLEntry> FolderACL::FindNewestEntryForUser(const ByteVector& user_id) const {
  std::shared_ptr<BaseACLEntry> newest;
  for (const auto& [id, entry] : store_.entries()) {
    if (entry->GetUserId() != user_id) continue;
    if (!newest || entry->GetTime() > newest->GetTime()) newest = entry;
  }
  return newest;
}

ACLSigner FolderACL::SignerFor(const AuthorityACLEntry& authority,
                               const std::function<uint64_t()>& next_event_id) const {
  return ACLSigner{authority.GetCertificate(), owner_id_, next_event_id};
}

bool FolderACL::RevokeWriteEntry(const AuthorityACLEntry& signer, WriteACLEntry& entry,
                                 const std::function<uint64_t()>& next_event_id, int64_t time) {
  if (signer.GetState() != ACLEntryState::kActive || entry.GetState() != ACLEntryState::kActive) return false;
  std::vector<ByteVector> valid_signatures;
  if (std::shared_ptr<ACLFileEntries> files = files_.lock()) {
    files->ForEachFileEntry([&](const SignedEntry& file) {
      const std::span<const uint8_t> user = file.GetKeyBytes();
      if (!std::equal(user.begin(), user.end(), entry.GetUser().begin(), entry.GetUser().end())) return;
      if (file.GetTime() < entry.GetTime()) return;
      valid_signatures.emplace_back(file.GetSignature().data(), file.GetSignature().size());
    });
  }
  return entry.Revoke(SignerFor(signer, next_event_id), std::move(valid_signatures), time);
}

bool FolderACL::RevokeAuthorityEntry(const AuthorityACLEntry& signer, AuthorityACLEntry& entry,
                                     const std::function<uint64_t()>& next_event_id, int64_t time) {
  if (signer.GetState() != ACLEntryState::kActive) return false;
  std::vector<ByteVector> valid_signatures;
  for (const auto& [id, issued] : store_.entries()) {
    if (issued->GetIssuer() == entry.GetId()) valid_signatures.push_back(issued->GetSignature());
  }
  return entry.Revoke(SignerFor(signer, next_event_id), std::move(valid_signatures), time);
}

}  // namespace zuza
