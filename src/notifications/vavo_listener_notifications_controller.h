#pragma once
// VavoListenerNotificationsController: turns folder events into
// notifications. A change of this device's access to a certificate-managed
// folder becomes an access notification (shared, so it needs a my-devices
// folder): revoked when the folder's access error says so, else the access
// type this device's user now has, with the newest entry of the folder's
// access list about that user. A folder whose disk is full becomes a
// folder-error notification (local), shown once while the first is kept.
//
// It registers as core listener when the controller loads its state and
// unregisters when destroyed.
//
// Threads: the core message thread, under the core lock.

#include "core/vavo_core_listener.h"

namespace zuza {

class EventNotificationsController;

class VavoListenerNotificationsController : public VavoCoreListener {
 public:
  // owner outlives this.
  explicit VavoListenerNotificationsController(EventNotificationsController& owner);
  ~VavoListenerNotificationsController();
  VavoListenerNotificationsController(const VavoListenerNotificationsController&) = delete;
  VavoListenerNotificationsController& operator=(const VavoListenerNotificationsController&) = delete;

  void Init();

  void OnVavoFolderAccessChanged(BaseTransfer* transfer) override;
  void OnFolderDiskFull(BaseTransfer* transfer) override;

 private:
  EventNotificationsController& owner_;
  bool registered_ = false;
};

}  // namespace zuza
