#include "manager/access_request.h"

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "identity/user_identity.h"
#include "manager/vavo_manager.h"
#include "mydevices/identity_db.h"
#include "platform/clock_cache.h"
#include "transfer/base_transfer.h"

namespace zuza {

AccessRequest::AccessRequest(BaseTransfer* folder, std::shared_ptr<UserIdentity> identity,
                             int32_t requested_permissions, int32_t approval_mode, const SockAddr& address,
                             std::string invite)
    : folder_(folder),
      identity_(std::move(identity)),
      requested_permissions_(requested_permissions),
      request_time_(CachedWallClockSeconds.load()),
      address_(address),
      invite_(std::move(invite)),
      new_request_(true) {
  // Mode 1 approves a requester the identity database trusts; without that
  // database (it comes with the my-devices folder) the request waits.
  if (approval_mode == 0) {
    granted_permissions_ = requested_permissions_;
  } else if (approval_mode == 1) {
    const IdentityDB* db = GetVavoManager() ? GetVavoManager()->GetIdentityDB() : nullptr;
    if (db && db->Find(identity_->GetId(), true)) granted_permissions_ = requested_permissions_;
  }
}

AccessRequest::AccessRequest(const BencodedDict& saved, const VavoManager& manager) {
  address_.InitAny(kPreferIPv6);
  const BencodedDict* identity = saved.GetDictConst("identity");
  if (!identity) return;
  std::shared_ptr<UserIdentity> loaded = UserIdentity::FromDict(*identity);
  if (!loaded->IsValid()) return;
  identity_ = std::move(loaded);
  // Keyless folders have an empty share id: empty bytes name no folder.
  const ByteVector folder = saved.GetBytes("folder");
  if (!folder.empty()) folder_ = manager.FindFolderByShareId(folder);
  request_time_ = saved.GetInt64("req_time");
  requested_permissions_ = saved.GetInt("requested_permissions");
  granted_permissions_ = saved.GetInt("granted_permissions");
  size_t length = 0;
  if (const char* addr = saved.GetStringPtr("addr", &length))
    address_.SetCompact(reinterpret_cast<const uint8_t*>(addr), length);
  invite_ = saved.GetString("invite");
  new_request_ = saved.GetInt("new_request") != 0;
}

bool AccessRequest::Save(BencodedDict* dict) const {
  BencodedDict identity;
  if (!identity_ || !identity_->ToPublicDict(&identity)) return false;
  dict->SetInt("requested_permissions", requested_permissions_);
  dict->SetInt("granted_permissions", granted_permissions_);
  dict->SetInt64("req_time", request_time_);
  dict->SetCopy("identity", identity);
  if (folder_) dict->SetBytes("folder", folder_->GetShareId());
  ByteVector addr;
  address_.AppendCompact(&addr, true);
  dict->SetBytes("addr", addr);
  dict->SetText("invite", invite_);
  dict->SetInt("new_request", new_request_ ? 1 : 0);
  return true;
}

void AccessRequest::SetStatus(int32_t granted_permissions) {
  granted_permissions_ = granted_permissions;
  // A granted requester joins the identity database as trusted. The usage
  // statistics hear of the decision only for an invite of a share link.
  VavoManager* manager = GetVavoManager();
  if (!manager) return;
  if (granted_permissions > 1) manager->AddIdentityToDB(identity_, true);
  manager->GetUsageEvents().ReportLinkApproved(invite_, granted_permissions > 1);
}

bool AccessRequest::SameRequest(const AccessRequest& other) const {
  return folder_ == other.folder_ && identity_->GetId() == other.identity_->GetId() && invite_ == other.invite_;
}

}  // namespace zuza
