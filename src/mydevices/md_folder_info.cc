#include "mydevices/md_folder_info.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "files/file_names.h"
#include "identity/folder_acl.h"
#include "identity/folder_key.h"
#include "identity/managed_folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "invites/master_invite.h"
#include "mydevices/md_dict_fields.h"
#include "transfer/vavo_folder.h"

namespace zuza {

namespace {

// The approve count of an invite that may be used any number of times.
constexpr int32_t kUnlimitedApprovals = -1;

// The key a local folder's record carries: an encryption secret's holder
// keeps device-local state in its key (a peer's public key), so the record
// gets a fresh key made from the secret's text alone.
std::shared_ptr<FolderKey> RecordKeyOf(const std::shared_ptr<FolderKey>& key) {
  if (!key || key->IsManaged()) return key;
  const std::shared_ptr<VavoSecret> secret = key->GetSecret();
  if (!secret || secret->GetType() != SecretType::kEncryption) return key;
  return UnmanagedFolderKey::Create(secret->GetText());
}

// An access list of the record's own with the entries the key's list holds
// now, so a change of one list never reaches the other.
std::shared_ptr<FolderACL> CopyACL(const ManagedFolderKey& key) {
  const std::shared_ptr<FolderACL> current = key.GetACL();
  if (!current) return std::make_shared<FolderACL>(key.GetRootCertificate());
  BencodedDict saved;
  current->Save(saved);
  return FolderACL::FolderACLFromDict(key.GetRootCertificate(), saved, nullptr);
}

}  // namespace

VavoMasterFolder::FolderInfo::FolderInfo() {
  MarkDirty();
}

VavoMasterFolder::FolderInfo::FolderInfo(const BencodedDict& dict, std::shared_ptr<UserIdentity> identity)
    : identity_(std::move(identity)) {
  Load(dict);
}

VavoMasterFolder::FolderInfo::FolderInfo(const VavoFolder& folder,
                                         const std::shared_ptr<UserIdentity>& identity)
    : id_(folder.GetId()),
      key_(RecordKeyOf(folder.GetKey())),
      name_(folder.GetName()),
      create_time_(folder.GetDateAdded()),
      identity_(identity) {
  if (key_ && key_->IsManaged() && identity) acl_ = CopyACL(static_cast<const ManagedFolderKey&>(*key_));
  for (const std::shared_ptr<MasterInvite>& invite : folder.GetIssuedInvites()) AddMasterInvite(invite);
  MarkDirty();
}

int VavoMasterFolder::FolderInfo::Load(const BencodedDict& dict) {
  id_ = 0;
  create_time_ = 0;
  status_ = 0;
  acl_.reset();
  const BencodedDict* saved_key = dict.GetDictConst("key");
  key_ = saved_key ? FolderKey::Load(identity_, *saved_key) : nullptr;
  if (!key_) {
    LogMasked(kLogMyDevices, "MD: Can't create key for %s", "FolderInfo");
    return 1;
  }
  if (const BencodedDict* saved_acl = dict.GetDictConst("acl")) {
    // A secret-based key has no access list to carry: the saved one is
    // left unread.
    if (LOG_ASSERT(key_->IsManaged())) {
      acl_ = FolderACL::FolderACLFromDict(static_cast<const ManagedFolderKey&>(*key_).GetRootCertificate(),
                                          *saved_acl, nullptr);
    }
  }
  id_ = static_cast<uint64_t>(dict.GetInt64("id"));
  // All the bytes: a NUL inside the name must make the record invalid, not
  // shorten the name into a valid one.
  size_t name_length = 0;
  const char* name = dict.GetStringPtr("name", &name_length);
  name_ = name ? std::string(name, name_length) : std::string();
  status_ = dict.GetInt("status");
  create_time_ = dict.GetInt64("createTime");
  return 0;
}

int VavoMasterFolder::FolderInfo::Save(BencodedDict* dict) const {
  BencodedDict key;
  if (key_ && !key_->Save(key, /*shared=*/true)) return 1;
  PutMdDict(*dict, "key") = std::move(key);
  dict->Remove("acl");
  if (key_ && key_->IsManaged() && acl_) acl_->Save(*dict->AddDict("acl"));
  PutMdInt64(*dict, "id", static_cast<int64_t>(id_));
  PutMdText(*dict, "name", name_);
  PutMdInt(*dict, "status", status_);
  PutMdInt64(*dict, "createTime", create_time_);
  return 0;
}

bool VavoMasterFolder::FolderInfo::IsValid() const {
  // The name becomes a directory under the folders storage path on every
  // device that adds the folder: it must name an item inside it.
  return key_ && key_->IsValid() && id_ != 0 && IsSafePathComponent(name_) && static_cast<uint32_t>(status_) < 2;
}

void VavoMasterFolder::FolderInfo::EraseInvite(size_t index) {
  if (index < invites_.size()) invites_.erase(invites_.begin() + static_cast<std::ptrdiff_t>(index));
}

void VavoMasterFolder::FolderInfo::AddInvite(const InviteInfo& invite) {
  if (!invite.IsValid() || FindInvite(invite.GetKey())) return;
  invites_.push_back(invite);
  MarkDirty();
}

void VavoMasterFolder::FolderInfo::AddMasterInvite(const std::shared_ptr<MasterInvite>& invite) {
  if (!invite || invite->GetApproveCount() != kUnlimitedApprovals) return;
  AddInvite(InviteInfo::FromInvite(*invite));
}

void VavoMasterFolder::FolderInfo::AddRequest(const RequestInfo& request) {
  if (FindRequest(request.GetUserId(), request.GetInvite())) return;
  requests_.push_back(request);
}

const VavoMasterFolder::InviteInfo* VavoMasterFolder::FolderInfo::FindInvite(std::string_view key) const {
  const auto found = std::find_if(invites_.begin(), invites_.end(),
                                  [&](const InviteInfo& invite) { return invite.GetKey() == key; });
  return found == invites_.end() ? nullptr : &*found;
}

const VavoMasterFolder::RequestInfo* VavoMasterFolder::FolderInfo::FindRequest(
    std::string_view user_id, std::string_view invite) const {
  const auto found = std::find_if(requests_.begin(), requests_.end(), [&](const RequestInfo& request) {
    return request.GetUserId() == user_id && request.GetInvite() == invite;
  });
  return found == requests_.end() ? nullptr : &*found;
}

VavoMasterFolder::RequestInfo* VavoMasterFolder::FolderInfo::FindRequest(std::string_view user_id,
                                                                          std::string_view invite) {
  return const_cast<RequestInfo*>(std::as_const(*this).FindRequest(user_id, invite));
}

void VavoMasterFolder::FolderInfo::RemoveRequest(std::string_view user_id, std::string_view invite) {
  const auto found = std::find_if(requests_.begin(), requests_.end(), [&](const RequestInfo& request) {
    return request.GetUserId() == user_id && request.GetInvite() == invite;
  });
  if (found != requests_.end()) requests_.erase(found);
}

bool VavoMasterFolder::FolderInfo::IsDirtyTree(bool with_children) const {
  if (IsDirty() || !with_children) return IsDirty();
  return std::any_of(invites_.begin(), invites_.end(),
                     [](const InviteInfo& invite) { return invite.IsDirty(); }) ||
         std::any_of(requests_.begin(), requests_.end(),
                     [](const RequestInfo& request) { return request.IsDirty(); });
}

void VavoMasterFolder::FolderInfo::ClearDirtyTree(bool with_children) {
  ClearDirty();
  if (with_children) ClearChildrenDirty();
}

void VavoMasterFolder::FolderInfo::ClearChildrenDirty() {
  for (InviteInfo& invite : invites_) invite.ClearDirty();
  for (RequestInfo& request : requests_) request.ClearDirty();
}

}  // namespace zuza
