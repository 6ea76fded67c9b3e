// A folder transfer's reactions to its access list: devices whose access
// was revoked are dropped, every peer hears of the new list, and this
// device's own changed rights take effect.

#include <memory>

#include "discovery/vavo_discovery.h"
#include "core/core_sequence.h"
#include "folder_users/folder_users_controller.h"
#include "identity/managed_folder_key.h"
#include "identity/user_identity.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_host.h"
#include "transfer_errors/error_scope.h"

namespace zuza {

void BaseTransfer::OnACLChanged() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (acl_ && discovery_) {
    for (const std::shared_ptr<VavoPeer>& peer : peers_) {
      if (peer->GetCurrentAddress().port == 0 || peer->GetUserId().empty()) continue;
      if (acl_->IsAccessRevoked(peer->GetUserId())) discovery_->RemovePeer(peer->GetPeerID());
    }
  }
  for (const std::shared_ptr<VavoPeer>& peer : peers_) {
    if (peer->GetStateTask()) peer->GetStateTask()->Schedule("OnACLChanged");
  }
  RemoveExpiredInvites();
}

void BaseTransfer::OnACLUsersChanged(const ACLUserIds& users) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!files_controller_ || !files_controller_->IsInitialized()) return;
  files_controller_->QueueRecheckFilesForUsers(users);
  TransferHost* host = GetTransferHost();
  if (acl_ && host) {
    for (const ByteVector& user : users) {
      const std::shared_ptr<AccessACLEntry> entry = acl_->FindAccessEntry(user);
      if (entry && entry->GetIdentity()) host->AddIdentityToDB(entry->GetIdentity());
    }
  }
  const std::shared_ptr<UserIdentity> self = host ? host->GetUserIdentity() : nullptr;
  if (!self || !users.contains(self->GetId())) return;
  change_strategy_task_.Schedule("ACL changed");
  const std::shared_ptr<FolderUsersController> members = CreateUsersController();
  const FolderAccessType access =
      members && members->GetSelf() ? members->GetSelf()->GetAccessType() : FolderAccessType::kNoUser;
  if (access == FolderAccessType::kNotValid) return;
  if (folder_state_->GetErrorForScope(ErrorScope::kAccess) == VAVO_ERROR::SE_FS_ACCESS_REVOKED)
    ErSetError(ErrorScope::kAccess, VAVO_ERROR::SE_NO_ERROR, false, "");
  NotifyAccessListChanged();
}

std::shared_ptr<FolderUsersController> BaseTransfer::CreateUsersController() const {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!key_ || !key_->IsManaged()) return nullptr;
  std::shared_ptr<ManagedFolderKey> managed = std::dynamic_pointer_cast<ManagedFolderKey>(key_);
  if (!managed) return nullptr;
  return std::make_shared<FolderUsersController>(std::move(managed), run_context_->next_event_id());
}

}  // namespace zuza
