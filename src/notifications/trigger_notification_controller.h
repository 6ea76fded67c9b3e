#pragma once
// TriggerNotificationController: the three hints of a new user's first 30
// days, kept as shared "trigger" notifications in the my-devices folder
// (so every device of the owner sees one hint, and its used mark):
// - 1, moving data and sharing: made when, in the first week, the last of
//   the user's folders was removed; used once a folder is added, or one is
//   removed while others are left;
// - 2, changing permissions on the fly: made with the first folder, shown
//   from two weeks on; used when an owner changes a member's access;
// - 3, selective sync: made with the first folder, shown from one week on;
//   used when a folder switches to selective sync, or at once when one
//   already syncs selectively.
// Every hint lives until 30 days after the time it was made for. The rules
// act only while the notification clock is within 30 days of the daemon's
// start (on the wall clock), the manager's state is loaded and a my-devices
// folder exists; a hint that exists, used or not, is never made again.
//
// It registers as core listener when the controller loads its state,
// unless the 30 days are over already, and unregisters when destroyed.
//
// Threads: the core message thread, under the core lock.

#include <cstdint>
#include <memory>
#include <string>

#include "core/vavo_core_listener.h"

namespace zuza {

class EventNotificationsController;
class EventNotificationsHost;
class TriggerEventNotification;

class TriggerNotificationController : public VavoCoreListener {
 public:
  // Both outlive this.
  TriggerNotificationController(EventNotificationsController& owner, EventNotificationsHost& host);
  ~TriggerNotificationController();
  TriggerNotificationController(const TriggerNotificationController&) = delete;
  TriggerNotificationController& operator=(const TriggerNotificationController&) = delete;

  void Init();

  // The hint's localised text with its link to the help page; "" (logged)
  // for an id that is no hint, "" too while the texts are not set up.
  static std::string GetTriggerText(int64_t trigger_id);
  static bool IsValidTrigger(int64_t trigger_id) { return !GetTriggerText(trigger_id).empty(); }

  // The first trigger notification of the id in the my-devices folder's
  // list, used or not; none without the folder.
  std::shared_ptr<TriggerEventNotification> FindTrigger(int64_t trigger_id) const;
  // Adds the hint made for base (0: the notification clock); false when it
  // was refused or the id has no text.
  bool CreateTrigger(int64_t trigger_id, int64_t base);

  void OnTransferRemoved(BaseTransfer* transfer, bool from_all_devices) override;
  void OnVavoFolderAdded(BaseTransfer* transfer) override;
  void OnVavoFolderSelectiveVavoModeChanged(BaseTransfer* transfer, bool selective) override;
  void OnVavoFolderPermissionChanged(FolderUsersController* users, const UserIdentity& user,
                                     int32_t access_type) override;

 private:
  // Within 30 days of the start, the state loaded, a my-devices folder.
  bool RulesAct() const;
  // Marks the hint used, the handler named in the line; without the hint,
  // logs that the event found none.
  void UseHint(int64_t trigger_id, const char* handler, const char* event);

  EventNotificationsController& owner_;
  EventNotificationsHost& host_;
  bool registered_ = false;
};

}  // namespace zuza
