#include "notifications/vavo_listener_notifications_controller.h"

#include <memory>
#include <string>

#include "base/log.h"
#include "core/core_listeners.h"
#include "folder_users/folder_users_controller.h"
#include "identity/acl_entry.h"
#include "identity/folder_acl.h"
#include "identity/folder_key.h"
#include "identity/user_identity.h"
#include "notifications/event_notification.h"
#include "notifications/event_notifications_controller.h"
#include "notifications/local_event_notifications.h"
#include "notifications/md_event_notifications.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/transfer_host.h"
#include "transfer_errors/error_scope.h"

namespace zuza {

namespace {

// The newest entry of the folder's access list about this device's user;
// null when there is none.
std::shared_ptr<BaseACLEntry> FindOwnNewestEntry(const BaseTransfer& folder) {
  const std::shared_ptr<FolderACL>& acl = folder.GetACL();
  const TransferHost* host = GetTransferHost();
  const std::shared_ptr<UserIdentity> self = host ? host->GetUserIdentity() : nullptr;
  if (!acl || !self) return nullptr;
  return acl->FindNewestEntryForUser(self->GetId());
}

int32_t OwnAccessType(const BaseTransfer& folder) {
  const std::shared_ptr<FolderUsersController> users = folder.CreateUsersController();
  if (!users || !users->GetSelf()) return kNotificationAccessNone;
  return static_cast<int32_t>(users->GetSelf()->GetAccessType());
}

}  // namespace

VavoListenerNotificationsController::VavoListenerNotificationsController(EventNotificationsController& owner)
    : owner_(owner) {}

VavoListenerNotificationsController::~VavoListenerNotificationsController() {
  if (registered_) UnregisterCoreListener(this);
}

void VavoListenerNotificationsController::Init() {
  if (!registered_) registered_ = RegisterCoreListener(CoreListenerEntry(this, "VavoListenerNotificationsController"));
}

void VavoListenerNotificationsController::OnVavoFolderAccessChanged(BaseTransfer* transfer) {
  if (!transfer) return;
  const std::string folder_id = std::to_string(transfer->GetId());
  const std::shared_ptr<FolderKey>& key = transfer->GetKey();
  if (!key || !key->IsManaged()) {
    LogMasked(kLogNotifications, "Listener notifications: Permissions are changed for unmanaged folder %s",
              folder_id.c_str());
    return;
  }
  const std::shared_ptr<BaseACLEntry> entry = FindOwnNewestEntry(*transfer);
  int32_t access = kNotificationAccessRevoked;
  if (transfer->GetFolderState()->GetErrorForScope(ErrorScope::kAccess) != VAVO_ERROR::SE_FS_ACCESS_REVOKED) {
    if (!entry) {
      LogMasked(kLogNotifications, "Listener notifications: Failed to find ACL entry for folder %s",
                folder_id.c_str());
      return;
    }
    access = OwnAccessType(*transfer);
  }
  auto notification = std::make_shared<ACLEventNotification>();
  notification->Init(*transfer, entry.get(), access);
  const bool added = owner_.AddNotification(notification);
  LogMaskedStrict(kLogNotifications,
                  "Listener notifications: create notification for new folder acceess %d id = %s, added = %d", access,
                  notification->GetId().c_str(), added ? 1 : 0);
}

void VavoListenerNotificationsController::OnFolderDiskFull(BaseTransfer* transfer) {
  auto notification = std::make_shared<FolderErrorNotification>();
  if (!notification->Init(transfer, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE)) return;
  const bool added = owner_.AddNotification(notification);
  LogMaskedStrict(kLogNotifications,
                  "Listener notifications: create notification for disk full event folder = %s, id = %s, added = %d",
                  notification->GetFolderIdText().c_str(), notification->GetId().c_str(), added ? 1 : 0);
}

}  // namespace zuza
