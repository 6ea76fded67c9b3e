// MasterInvite's decision on one access request and the key material of an
// approval.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "core/run_context.h"
#include "crypto/x509.h"
#include "folder_users/folder_users_controller.h"
#include "identity/acl_entry.h"
#include "identity/folder_acl.h"
#include "identity/folder_key.h"
#include "identity/managed_folder_key.h"
#include "identity/peer_id.h"
#include "identity/peer_version.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "invites/invite_access_requests.h"
#include "invites/invite_callbacks.h"
#include "invites/invite_messages.h"
#include "invites/master_invite.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

constexpr int32_t kPending = 0;
constexpr int32_t kRejected = 1;
constexpr int32_t kReadOnly = 2;
constexpr int32_t kReadWrite = 3;
constexpr int32_t kOwner = 4;
constexpr int32_t kEncrypted = 5;
constexpr int32_t kArchive = 6;

// The secret text a permission hands out; empty when the folder holds no
// secret of that permission.
std::string SecretTextFor(const VavoSecret& secret, int32_t permission) {
  switch (permission) {
    case kReadWrite:
      return secret.IsReadWrite() ? secret.GetText() : std::string();
    case kReadOnly:
      return secret.GetReadOnlyText();
    case kEncrypted:
      return secret.GetEncryptionText();
    default:
      return {};
  }
}

void ApproveReply(BencodedDict& reply) {
  reply.Clear();
  reply.SetStringObj("m", "access");
  reply.SetStringObj("status", "approved");
}

}  // namespace

std::shared_ptr<FolderKey> MasterInvite::GetFolderKey() const {
  return folder_.GetInviteFolderKey();
}

void MasterInvite::ProcessGetAccess(const BencodedDict& request, BencodedDict& reply, const SockAddr& address) {
  const BencEntity* m = request.Find("m");
  if (!m || !m->IsString()) return;
  Log("MasterInvite get_access from %A", &address);
  if (valid_till_ < CachedWallNow() || approve_count_ == 0 || request.GetString("m") != "get_access") return;
  const BencodedDict* record = request.GetDictConst("identity");
  if (!record) return;
  std::shared_ptr<UserIdentity> identity = UserIdentity::FromDict(*record);
  if (!identity || !identity->IsValid()) return;

  InviteAccessRequests* requests = GetInviteAccessRequests();
  if (!requests) return;
  const std::string invite_text = GetInviteText();
  std::shared_ptr<InviteAccessRequest> listed = requests->AddInviteAccessRequest(
      folder_, identity, access_permissions_, ask_for_approval_, address, invite_text);
  if (!listed) return;

  // Archive access needs 2.6 or later.
  const int64_t version = request.GetInt64("version");
  const uint32_t packed = version > 0 && version <= int64_t(UINT32_MAX) ? uint32_t(version) : 0;
  if (access_permissions_ == kArchive && !PeerVersion::AtLeast2_6_0(packed)) listed->SetStatus(kRejected);

  switch (listed->GetGrantedPermissions()) {
    case kPending:
      Log("MasterInvite get_key from %A - pending approval", &address);
      MakePendingReply(reply);
      return;
    case kRejected:
      Log("MasterInvite get_key from %A - rejected", &address);
      MakeRejectedReply(reply);
      return;
    default:
      break;
  }

  const std::shared_ptr<FolderKey> folder_key = folder_.GetInviteFolderKey();
  if (!folder_key) return;
  ApproveReply(reply);
  if (folder_key->IsManaged()) {
    // Only an owner of the folder can grant; a device that is none answers
    // nothing (its invites go at the folder's next tick).
    if (!AddCertificateGrant(folder_key, identity, *listed, reply)) {
      reply.Clear();
      return;
    }
  } else if (!AddSecretGrant(*folder_key, *identity, listed->GetGrantedPermissions(), reply)) {
    // An approval without a usable key would be counted and trusted while
    // the requester can do nothing with it: it is a rejection.
    Log("MasterInvite get_key from %A - no key to give, rejected", &address);
    listed->SetStatus(kRejected);
    MakeRejectedReply(reply);
    return;
  }

  folder_.OnAccessGranted(*this, identity, listed->GetGrantedPermissions());
  if (approve_count_ > 0 && --approve_count_ == 0) requests->RemoveInviteAccessRequests(invite_text);
}

bool MasterInvite::AddSecretGrant(const FolderKey& folder_key, const UserIdentity& requester, int32_t permission,
                                  BencodedDict& reply) const {
  const std::shared_ptr<VavoSecret> secret = folder_key.GetSecret();
  if (!secret || !requester.GetAccessPublicKey()) return false;
  std::string text = SecretTextFor(*secret, permission);
  if (text.empty()) return false;
  ByteVector encrypted = requester.GetAccessPublicKey()->Encrypt(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  VavoSecret::Wipe(text);
  if (encrypted.empty()) return false;
  reply.SetBytes("key", encrypted);
  return true;
}

bool MasterInvite::AddCertificateGrant(const std::shared_ptr<FolderKey>& folder_key,
                                       const std::shared_ptr<UserIdentity>& requester, InviteAccessRequest& request,
                                       BencodedDict& reply) const {
  const auto managed = std::dynamic_pointer_cast<ManagedFolderKey>(folder_key);
  if (!managed || !managed->GetIdentity()) return false;
  const std::shared_ptr<FolderACL> acl = managed->GetACL();
  const std::shared_ptr<X509VavoCertificate> signing = managed->GetSigningCertificate();
  const std::function<uint64_t()>& next_event_id = run_context()->next_event_id();
  if (!acl || !signing || !next_event_id || !managed->GetRootCertificate()) return false;

  int32_t permission = request.GetGrantedPermissions();
  if (requester->GetId() != managed->GetIdentity()->GetId()) {
    const std::shared_ptr<FolderUsersController> users = folder_.CreateInviteUsersController();
    const std::shared_ptr<FolderUser> member = users ? users->FindUser(requester->GetId()) : nullptr;
    if (member) {
      const int32_t current = static_cast<int32_t>(member->GetAccessType());
      // An invite never lowers a member's rights: anyone holding the link
      // can present a member's public record.
      if (request.IsNewRequest() && permission >= kReadOnly && permission <= kOwner && permission > current) {
        users->SetUserAccessType(*member, static_cast<FolderAccessType>(permission));
      } else {
        permission = current;
      }
    }
    request.ClearNewRequest();
  }

  const ACLSigner signer{signing, PeerIdOrLocal(GetInviteKey() ? GetInviteKey()->GetPeerId() : PeerID()),
                         next_event_id};
  std::shared_ptr<AccessACLEntry> access = acl->FindAccessEntry(requester->GetId());
  if (!access) {
    access = std::make_shared<AccessACLEntry>(requester, signer, 0);
    acl->AddEntry(access);
  }
  const std::shared_ptr<X509VavoCertificate> access_certificate = X509VavoCertificate::CreateSigned(
      signing, requester->GetAccessPublicKey(), requester->GetId(), false, next_event_id());
  if (!access_certificate) return false;

  const SerializedEntity root_der = managed->GetRootCertificate()->Serialize();
  const SerializedEntity access_der = access_certificate->Serialize();
  reply.SetString("root_cert", root_der.data(), ptrdiff_t(root_der.size()));
  reply.SetString("access_cert", access_der.data(), ptrdiff_t(access_der.size()));
  BencodedList* entries = reply.AddList("acl");

  std::vector<std::shared_ptr<BaseACLEntry>> collected;
  managed->CollectIssuerEntries(access, collected);
  if (permission == kReadWrite || permission == kOwner) {
    std::shared_ptr<WriteACLEntry> write = acl->FindActiveWriteEntry(requester->GetId());
    if (!write) {
      write = std::make_shared<WriteACLEntry>(*requester, signer);
      acl->AddEntry(write);
    }
    managed->CollectIssuerEntries(write, collected);
  }
  if (permission == kOwner) {
    std::shared_ptr<AuthorityACLEntry> authority = acl->FindActiveAuthorityByCN(requester->GetId());
    if (!authority) {
      const std::shared_ptr<X509VavoCertificate> certificate = X509VavoCertificate::CreateSigned(
          signing, requester->GetAuthorityPublicKey(), requester->GetId(), true, next_event_id());
      if (!certificate) return false;
      authority = std::make_shared<AuthorityACLEntry>(certificate, signer, 0);
      acl->AddEntry(authority);
    }
    managed->CollectIssuerEntries(authority, collected);
  }
  managed->CollectIssuerEntries(managed->GetOwnAccessEntry(), collected);
  managed->CollectIssuerEntries(managed->GetOwnAuthorityEntry(), collected);
  for (const std::shared_ptr<BaseACLEntry>& entry : collected) {
    BencodedDict* written = entries->AddDict();
    entry->Serialize(*written, true);
  }
  return true;
}

}  // namespace zuza
