#include "folder_users/folder_users_controller.h"

#include <optional>
#include <utility>

#include "base/log.h"
#include "codec/base64.h"
#include "core/core_listeners.h"
#include "crypto/x509.h"
#include "identity/folder_acl.h"
#include "identity/peer_id.h"

namespace zuza {

namespace {

bool IsActive(const BaseACLEntry* entry) {
  return entry && entry->GetState() == ACLEntryState::kActive;
}

}  // namespace

FolderUser::FolderUser(std::shared_ptr<AccessACLEntry> access, std::shared_ptr<WriteACLEntry> write,
                       std::shared_ptr<AuthorityACLEntry> authority)
    : access_(std::move(access)), write_(std::move(write)), authority_(std::move(authority)) {}

FolderAccessType FolderUser::GetAccessType() const {
  if (!access_) return FolderAccessType::kNoUser;
  if (IsActive(authority_.get())) return FolderAccessType::kOwner;
  if (IsActive(write_.get())) return FolderAccessType::kReadWrite;
  if (IsActive(access_.get())) return FolderAccessType::kReadOnly;
  return FolderAccessType::kNotValid;
}

FolderUsersController::FolderUsersController(std::shared_ptr<ManagedFolderKey> key,
                                             std::function<uint64_t()> next_event_id)
    : key_(std::move(key)), next_event_id_(std::move(next_event_id)) {
  FATAL_ASSERT(key_);
  self_ = std::make_shared<FolderUser>(key_->GetOwnAccessEntry(), key_->GetOwnACLEntry(),
                                       key_->GetOwnAuthorityEntry());
  const std::shared_ptr<FolderACL> acl = key_->GetACL();
  if (!acl) return;
  for (const auto& [id, entry] : acl->GetStore().entries()) {
    if (entry->GetType() != ACLEntryType::kAccess) continue;
    users_.push_back(std::make_shared<FolderUser>(std::static_pointer_cast<AccessACLEntry>(entry),
                                                  acl->FindActiveWriteEntry(id),
                                                  acl->FindActiveAuthorityByCN(id)));
  }
}

std::shared_ptr<FolderUser> FolderUsersController::FindUser(const ByteVector& id) const {
  for (const std::shared_ptr<FolderUser>& user : users_) {
    if (user->access_->GetIdentity()->GetId() == id) return user;
  }
  return nullptr;
}

std::shared_ptr<FolderUser> FolderUsersController::FindUserByBase32(std::string_view text) const {
  const std::optional<ByteVector> id = Base32Decode(text);
  return id ? FindUser(*id) : nullptr;
}

bool FolderUsersController::IsSelfOwner() const {
  return self_->access_ && IsActive(self_->authority_.get());
}

void FolderUsersController::RevokeGrants(FolderUser& user, FolderACL& acl, const AuthorityACLEntry& revoker,
                                         bool keep_write) {
  // The write grant first: an owner demoting itself revokes the revoker,
  // and a revoked authority revokes nothing more.
  if (!keep_write && IsActive(user.write_.get()) &&
      acl.RevokeWriteEntry(revoker, *user.write_, next_event_id_, 0)) {
    user.write_ = nullptr;
  }
  if (IsActive(user.authority_.get()) &&
      acl.RevokeAuthorityEntry(revoker, *user.authority_, next_event_id_, 0)) {
    user.authority_ = nullptr;
  }
}

void FolderUsersController::ActivateAccess(FolderUser& user, const ACLSigner& signer) {
  if (user.access_->GetState() == ACLEntryState::kRevoked) {
    user.access_->SetState(ACLEntryState::kActive, signer, 0);
  }
}

void FolderUsersController::GrantWrite(FolderUser& user, FolderACL& acl, const ACLSigner& signer) {
  if (IsActive(user.write_.get())) return;
  auto write = std::make_shared<WriteACLEntry>(*user.access_->GetIdentity(), signer);
  acl.AddEntry(write);
  LogMasked(kACLLogCategory, "UsersController[%O]: SetUserAccessType - created new write entry", LogId());
  write->Dump();
  user.write_ = std::move(write);
}

void FolderUsersController::GrantAuthority(FolderUser& user, FolderACL& acl, const ACLSigner& signer) {
  if (IsActive(user.authority_.get())) return;
  const UserIdentity& identity = *user.access_->GetIdentity();
  const uint64_t serial = next_event_id_();
  std::shared_ptr<X509VavoCertificate> certificate = X509VavoCertificate::CreateSigned(
      signer.certificate, identity.GetAuthorityPublicKey(), identity.GetId(), true, serial);
  // Only a failing random source or key gets here; the user stays without
  // the authority rather than the list holding an entry for nothing.
  if (!certificate) {
    LogMasked(kACLLogCategory,
              "UsersController[%O]: SetUserAccessType - failed to issue authority certificate", LogId());
    return;
  }
  auto authority = std::make_shared<AuthorityACLEntry>(std::move(certificate), signer, 0);
  acl.AddEntry(authority);
  LogMasked(kACLLogCategory, "UsersController[%O]: SetUserAccessType - created new authority entry", LogId());
  authority->Dump();
  user.authority_ = std::move(authority);
}

bool FolderUsersController::SetUserAccessType(FolderUser& user, FolderAccessType requested) {
  const ByteVector user_id = user.access_ ? user.access_->GetIdentity()->GetId() : ByteVector();
  LogMasked(kACLLogCategory, "UsersController[%O]: SetUserAccessType - settings permissions %d for user %O",
            LogId(), static_cast<int>(requested), static_cast<const StringSerializable*>(&user_id));
  const std::shared_ptr<FolderACL> acl = key_->GetACL();
  if (!IsSelfOwner() || !acl) {
    LogMasked(kACLLogCategory, "UsersController[%O]: SetUserAccessType - not an owner", LogId());
    return false;
  }
  // A user the list does not name has no entry to change; a type outside
  // the members' own changes nothing, so it is no change at all.
  if (!user.access_ || requested < FolderAccessType::kNotValid || requested > FolderAccessType::kOwner) {
    return false;
  }
  if (user.GetAccessType() == requested) return false;

  // Copies: demoting oneself clears self_'s authority, which the
  // revocations that follow still sign with.
  const std::shared_ptr<AuthorityACLEntry> revoker = self_->authority_;
  const ACLSigner signer{key_->GetSigningCertificate(), PeerIdOrLocal(key_->GetPeerId()), next_event_id_};
  switch (requested) {
    case FolderAccessType::kNotValid:
      RevokeGrants(user, *acl, *revoker, false);
      user.access_->SetState(ACLEntryState::kRevoked, signer, 0);
      break;
    case FolderAccessType::kReadOnly:
      RevokeGrants(user, *acl, *revoker, false);
      ActivateAccess(user, signer);
      break;
    case FolderAccessType::kReadWrite:
      RevokeGrants(user, *acl, *revoker, true);
      ActivateAccess(user, signer);
      GrantWrite(user, *acl, signer);
      break;
    case FolderAccessType::kOwner:
      ActivateAccess(user, signer);
      GrantWrite(user, *acl, signer);
      GrantAuthority(user, *acl, signer);
      break;
    case FolderAccessType::kNoUser:
      break;
  }
  acl->Dump();
  const UserIdentity& identity = *user.access_->GetIdentity();
  const int32_t type = static_cast<int32_t>(requested);
  GetCoreListenerList().Notify(&VavoCoreListener::OnVavoFolderPermissionChanged, this, identity, type);
  return true;
}

}  // namespace zuza
