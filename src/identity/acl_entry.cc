#include "identity/acl_entry.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/log.h"
#include "base/random_generator.h"
#include "codec/benc_list.h"
#include "codec/serialized_entity.h"
#include "crypto/hash.h"
#include "platform/clock_cache.h"
#include "platform/random_bytes.h"

namespace zuza {

namespace {

void SetBytes(BencodedDict& dict, const char* key, const ByteVector& bytes) {
  dict.SetString(key, bytes.data(), static_cast<ptrdiff_t>(bytes.size()));
}

}  // namespace

bool BaseACLEntry::SerializeMain(BencodedDict& dict) const {
  dict.SetString("owner", owner_.bytes().data(), PeerID::kSize);
  dict.SetInt64("otime", static_cast<int64_t>(otime_));
  dict.SetInt64("time", time_);
  dict.SetInt("state", static_cast<int32_t>(state_));
  dict.SetInt("type", static_cast<int32_t>(GetType()));
  return true;
}

bool BaseACLEntry::Serialize(BencodedDict& dict, bool without_hash) const {
  BencodedDict* main = dict.AddDict("main");
  BencodedDict* signature = dict.AddDict("signature");
  if (!LOG_ASSERT(main && signature)) return true;
  SerializeMain(*main);
  SetBytes(*signature, "issuer", issuer_);
  SetBytes(*signature, "value", signature_);
  if (!without_hash) SetBytes(dict, "hash", hash_);
  return true;
}

ByteVector BaseACLEntry::EncodeWithoutHash() const {
  BencodedDict dict;
  Serialize(dict, true);
  return dict.Encode();
}

void BaseACLEntry::Dump() const {
  const ByteVector id = GetId();
  LogMaskedStrict(kACLLogCategory, "ACL[%s]: entry: %O", name_.c_str(),
                  static_cast<const StringSerializable*>(&id));
  LogMaskedStrict(kACLLogCategory, "ACL[%s]: type %d, t: %Ld, s: %d, o: %H, ot: %Lu", name_.c_str(),
                  static_cast<int>(GetType()), time_, static_cast<int>(state_), owner_.bytes().data(),
                  otime_);
  LogMaskedStrict(kACLLogCategory, "ACL[%s]: issuer: %O, sig: %O", name_.c_str(),
                  static_cast<const StringSerializable*>(&issuer_),
                  static_cast<const StringSerializable*>(&signature_));
}

void BaseACLEntry::Sign(const ACLSigner& signer) {
  // An entry signed with nothing would travel to every peer and fail there.
  FATAL_ASSERT(signer.certificate && signer.certificate->GetPrivateKey() && signer.next_event_id);
  owner_ = signer.owner;
  otime_ = signer.next_event_id();
  BencodedDict main;
  SerializeMain(main);
  signature_ = signer.certificate->Sign(main.Encode());
  LOG_ASSERT(!signature_.empty());
  issuer_ = signer.certificate->GetSubjectId();
}

void BaseACLEntry::UpdateHash() {
  std::unique_ptr<BaseHash> sha1 = CreateSha1Hash();
  sha1->Update(EncodeWithoutHash());
  hash_ = sha1->Final();
  if (acl_) acl_->OnEntryChanged(*this);
}

bool BaseACLEntry::VerifyWithCertificate(const X509VavoCertificate& certificate) const {
  BencodedDict main;
  SerializeMain(main);
  return certificate.VerifyMessage(main.Encode(), signature_);
}

void BaseACLEntry::SetState(ACLEntryState state, const ACLSigner& signer, int64_t time) {
  if (state_ == state) return;
  state_ = state;
  SignNewVersion(signer, time);
}

bool BaseACLEntry::IsNewerThan(const BaseACLEntry& other) const {
  if (owner_ == other.owner_) return otime_ > other.otime_;
  if (time_ != other.time_) return time_ > other.time_;
  return std::lexicographical_compare(other.hash_.begin(), other.hash_.end(), hash_.begin(), hash_.end());
}

void BaseACLEntry::SignNewVersion(const ACLSigner& signer, int64_t time) {
  SetTimeOrNow(time);
  Sign(signer);
  UpdateHash();
  Dump();
}

void BaseACLEntry::SetTimeOrNow(int64_t time) {
  time_ = time != 0 ? time : CachedWallClockSeconds.load();
}

void BaseACLEntry::Read(const BencodedDict& entry, bool recompute_hash) {
  const BencodedDict* main = entry.GetDictConst("main");
  if (!main) return;
  // An owner of any other length names no device.
  const uint8_t* owner = main->GetFixedBytes("owner", PeerID::kSize);
  if (!owner) return;
  owner_ = PeerID::FromBytes(std::span<const uint8_t>(owner, PeerID::kSize));
  otime_ = static_cast<uint64_t>(main->GetInt64("otime"));
  if (otime_ == 0 || !ReadKind(*main)) return;
  const ACLEntryState state{static_cast<uint32_t>(main->GetInt("state"))};
  time_ = main->GetInt64("time");

  const BencodedDict* signature = entry.GetDictConst("signature");
  if (!signature) return;
  issuer_ = signature->GetBytes("issuer");
  signature_ = signature->GetBytes("value");
  if (issuer_.empty() || signature_.empty()) return;

  if (recompute_hash) {
    state_ = state;
    UpdateHash();
  } else {
    hash_ = entry.GetBytes("hash");
    if (!hash_.empty()) state_ = state;
  }
}

// Access entries.

AccessACLEntry::AccessACLEntry(std::shared_ptr<UserIdentity> identity, const ACLSigner& signer, int64_t time)
    : identity_(std::move(identity)) {
  FATAL_ASSERT(identity_);
  SetStateValue(ACLEntryState::kActive);
  SetTimeOrNow(time);
  Sign(signer);
  UpdateHash();
}

AccessACLEntry::AccessACLEntry(const BencodedDict& entry, bool recompute_hash) {
  Read(entry, recompute_hash);
}

bool AccessACLEntry::ReadKind(const BencodedDict& main) {
  identity_ = UserIdentity::FromDict(main);
  return identity_->IsValid();
}

ByteVector AccessACLEntry::GetId() const {
  return identity_ ? identity_->GetId() : ByteVector();
}

std::unique_ptr<BaseACLEntry> AccessACLEntry::Clone() const {
  return std::unique_ptr<BaseACLEntry>(new AccessACLEntry(*this));
}

bool AccessACLEntry::SerializeMain(BencodedDict& dict) const {
  BaseACLEntry::SerializeMain(dict);
  return identity_ && identity_->ToPublicDict(&dict);
}

void AccessACLEntry::SetUserName(const std::string& name, const ACLSigner& signer, int64_t time) {
  if (identity_->GetName() == name) return;
  identity_ = identity_->WithName(name);
  SignNewVersion(signer, time);
}

// Write and authority entries.

bool RevocableACLEntry::Revoke(const ACLSigner& signer, std::vector<ByteVector> valid_signatures,
                               int64_t time) {
  if (!LOG_ASSERT(GetState() != ACLEntryState::kRevoked)) return false;
  SetStateValue(ACLEntryState::kRevoked);
  valid_signatures_ = std::move(valid_signatures);
  SignNewVersion(signer, time);
  return true;
}

void RevocableACLEntry::SerializeValidSignatures(BencodedDict& dict) const {
  // Left out when empty, so an entry that never had signatures and one with
  // an empty list have the same bytes.
  if (valid_signatures_.empty()) return;
  BencodedList* list = dict.AddList("valid_signatures");
  if (!LOG_ASSERT(list)) return;
  for (const ByteVector& signature : valid_signatures_) {
    list->AppendString(signature.data(), static_cast<ptrdiff_t>(signature.size()));
  }
}

void RevocableACLEntry::ReadValidSignatures(const BencodedDict& main) {
  const BencodedList* list = main.GetListConst("valid_signatures");
  if (!list) return;
  for (size_t i = 0; i < list->Size(); ++i) valid_signatures_.push_back(list->GetBytes(i));
}

WriteACLEntry::WriteACLEntry(const UserIdentity& identity, const ACLSigner& signer)
    : id_(kIdSize), user_(identity.GetId()) {
  // The id only has to differ from the user's other grants: when the
  // kernel's source fails, the seeded generator still gives that.
  if (!FillCryptoRandomBytes(id_.data(), id_.size())) RandomFill(id_);
  SetStateValue(ACLEntryState::kActive);
  Sign(signer);
  UpdateHash();
  Dump();
}

WriteACLEntry::WriteACLEntry(const BencodedDict& entry, bool recompute_hash) {
  Read(entry, recompute_hash);
}

bool WriteACLEntry::ReadKind(const BencodedDict& main) {
  id_ = main.GetBytes("id");
  user_ = main.GetBytes("user");
  ReadValidSignatures(main);
  return true;
}

std::unique_ptr<BaseACLEntry> WriteACLEntry::Clone() const {
  return std::unique_ptr<BaseACLEntry>(new WriteACLEntry(*this));
}

bool WriteACLEntry::SerializeMain(BencodedDict& dict) const {
  BaseACLEntry::SerializeMain(dict);
  SetBytes(dict, "id", id_);
  SetBytes(dict, "user", user_);
  SerializeValidSignatures(dict);
  return true;
}

AuthorityACLEntry::AuthorityACLEntry(std::shared_ptr<X509VavoCertificate> certificate,
                                     const ACLSigner& signer, int64_t time)
    : certificate_(std::move(certificate)) {
  FATAL_ASSERT(certificate_);
  SetStateValue(ACLEntryState::kActive);
  SetTimeOrNow(time);
  Sign(signer);
  UpdateHash();
}

AuthorityACLEntry::AuthorityACLEntry(const BencodedDict& entry, bool recompute_hash) {
  Read(entry, recompute_hash);
}

bool AuthorityACLEntry::ReadKind(const BencodedDict& main) {
  const BencEntity* der = main.Find("cert");
  if (!der || !der->IsString()) return false;
  auto certificate = std::make_shared<X509VavoCertificate>(der->GetBytes());
  if (!certificate->IsValid()) return false;
  certificate_ = std::move(certificate);
  ReadValidSignatures(main);
  return true;
}

ByteVector AuthorityACLEntry::GetId() const {
  return certificate_ ? certificate_->GetSubjectId() : ByteVector();
}

ByteVector AuthorityACLEntry::GetUserId() const {
  return certificate_ ? certificate_->GetSubjectCommonName() : ByteVector();
}

std::unique_ptr<BaseACLEntry> AuthorityACLEntry::Clone() const {
  return std::unique_ptr<BaseACLEntry>(new AuthorityACLEntry(*this));
}

bool AuthorityACLEntry::SerializeMain(BencodedDict& dict) const {
  BaseACLEntry::SerializeMain(dict);
  if (!certificate_) return false;
  const SerializedEntity der = certificate_->Serialize();
  if (!der.IsUsable()) return false;
  SetBytes(dict, "cert", der);
  SerializeValidSignatures(dict);
  return true;
}

}  // namespace zuza
