#include "notifications/trigger_notification_controller.h"

#include <string>
#include <string_view>

#include "base/localized_text_table.h"
#include "base/log.h"
#include "base/strfmt.h"
#include "core/core_listeners.h"
#include "mydevices/md_shared_notification.h"
#include "mydevices/vavo_master_folder.h"
#include "netconfig/service_addresses.h"
#include "notifications/event_notification.h"
#include "notifications/event_notifications_controller.h"
#include "notifications/event_notifications_host.h"
#include "notifications/md_event_notifications.h"
#include "platform/clock_cache.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

constexpr int64_t kMoveAndShareHint = 1;
constexpr int64_t kPermissionsHint = 2;
constexpr int64_t kSelectiveSyncHint = 3;

// Seconds from the start in which the rules act, and the first week, in
// which the removal of the last folder makes the first hint.
constexpr int64_t kRulesWindow = 2592000;
constexpr int64_t kFirstWeek = 604799;
constexpr int64_t kHintLifetime = 2592000;
constexpr int64_t kShownAfterAWeek = 604800;
constexpr int64_t kShownAfterTwoWeeks = 1209600;

struct HintText {
  int64_t trigger_id;
  int row;                // of the localised text table; its "%s" is the link
  std::string_view page;  // of the help site
};

constexpr HintText kHintTexts[] = {
    {kMoveAndShareHint, 116, "advguide"},
    {kPermissionsHint, 117, "umanage"},
    {kSelectiveSyncHint, 118, "selectivesync"},
};

std::string HelpPageUrl(std::string_view page) {
  std::string url = kHelpCenterUrl;
  if (url.empty() || url.back() != '/') url += '/';
  url += page;
  return url;
}

int64_t SecondsSinceStart() { return GetNotificationTime() - GetStartWallClockTime(); }

// The rule's line names the handler that uses the hint.
void MarkHintUsed(TriggerEventNotification& hint, const char* handler) {
  LogMaskedStrict(kLogNotifications, "Trigger notifications: %s: mark notification used %lu", handler,
                  static_cast<unsigned long>(hint.GetTriggerId()));
  hint.MarkUsed();
}

}  // namespace

TriggerNotificationController::TriggerNotificationController(EventNotificationsController& owner,
                                                             EventNotificationsHost& host)
    : owner_(owner), host_(host) {}

TriggerNotificationController::~TriggerNotificationController() {
  if (registered_) UnregisterCoreListener(this);
}

// A daemon started again opens the window anew; one running past it stops
// listening until then.
void TriggerNotificationController::Init() {
  if (registered_ || SecondsSinceStart() > kRulesWindow) return;
  registered_ = RegisterCoreListener(CoreListenerEntry(this, "TriggerNotificationController"));
}

std::string TriggerNotificationController::GetTriggerText(int64_t trigger_id) {
  for (const HintText& hint : kHintTexts) {
    if (hint.trigger_id != trigger_id) continue;
    const char* text = LocalizedTextTable::Get(hint.row);
    if (*text == '\0') return std::string();
    return FormatString(text, HelpPageUrl(hint.page).c_str());
  }
  LogMasked(kLogNotifications, "Trigger notifications: Can't find notification text for notification id = %lu",
            static_cast<unsigned long>(trigger_id));
  return std::string();
}

std::shared_ptr<TriggerEventNotification> TriggerNotificationController::FindTrigger(int64_t trigger_id) const {
  VavoMasterFolder* master = host_.GetMasterFolder();
  if (!master) return nullptr;
  for (const std::shared_ptr<MdSharedNotification>& notification : master->GetNotifications()) {
    auto trigger = std::dynamic_pointer_cast<TriggerEventNotification>(notification);
    if (trigger && trigger->GetType() == "trigger" && trigger->GetTriggerId() == trigger_id) return trigger;
  }
  return nullptr;
}

bool TriggerNotificationController::CreateTrigger(int64_t trigger_id, int64_t base) {
  if (GetTriggerText(trigger_id).empty()) {
    LogMaskedStrict(kLogNotifications, "Trigger notifications: can't create notification with invalid id = %lu",
                    static_cast<unsigned long>(trigger_id));
    // The hints' own ids always have a text once the table is set up.
    LOG_ASSERT(trigger_id < kMoveAndShareHint || trigger_id > kSelectiveSyncHint);
    return false;
  }
  if (base == 0) base = GetNotificationTime();
  const int64_t start = base + (trigger_id == kPermissionsHint ? kShownAfterTwoWeeks : kShownAfterAWeek);
  auto trigger = std::make_shared<TriggerEventNotification>();
  trigger->SetTrigger(trigger_id, start, base + kHintLifetime);
  const bool added = owner_.AddNotification(trigger);
  LogMaskedStrict(kLogNotifications, "Trigger notifications: create notification %lu, added = %d",
                  static_cast<unsigned long>(trigger_id), added ? 1 : 0);
  return added;
}

bool TriggerNotificationController::RulesAct() const {
  return SecondsSinceStart() <= kRulesWindow && host_.IsStateLoaded() && host_.GetMasterFolder() != nullptr;
}

void TriggerNotificationController::OnTransferRemoved(BaseTransfer* /*transfer*/, bool /*from_all_devices*/) {
  if (!RulesAct() || SecondsSinceStart() > kFirstWeek) return;
  const std::shared_ptr<TriggerEventNotification> hint = FindTrigger(kMoveAndShareHint);
  const size_t folders = host_.CountUserFolders();
  if (hint && folders != 0) MarkHintUsed(*hint, "OnTransferRemoved");
  if (!hint && folders == 0) CreateTrigger(kMoveAndShareHint, GetStartWallClockTime());
}

void TriggerNotificationController::OnVavoFolderAdded(BaseTransfer* transfer) {
  if (!RulesAct() || !transfer || transfer->IsServiceFolder()) return;
  if (!FindTrigger(kSelectiveSyncHint)) {
    CreateTrigger(kSelectiveSyncHint, 0);
    // The added folder is not listed yet: it switches to selective sync
    // after its registration, which this hint hears of on its own.
    const size_t selective = host_.CountSelectiveFolders();
    for (size_t i = 0; i < selective; ++i) {
      if (const std::shared_ptr<TriggerEventNotification> hint = FindTrigger(kSelectiveSyncHint))
        MarkHintUsed(*hint, "OnVavoFolderAdded");
    }
  }
  if (!FindTrigger(kPermissionsHint)) CreateTrigger(kPermissionsHint, 0);
  if (const std::shared_ptr<TriggerEventNotification> hint = FindTrigger(kMoveAndShareHint))
    MarkHintUsed(*hint, "OnVavoFolderAdded");
}

void TriggerNotificationController::OnVavoFolderSelectiveVavoModeChanged(BaseTransfer* /*transfer*/,
                                                                         bool selective) {
  if (!selective || !RulesAct()) return;
  UseHint(kSelectiveSyncHint, "OnVavoFolderSelectiveVavoModeChanged", "selective sync changed");
}

void TriggerNotificationController::OnVavoFolderPermissionChanged(FolderUsersController* /*users*/,
                                                                  const UserIdentity& /*user*/,
                                                                  int32_t /*access_type*/) {
  if (!RulesAct()) return;
  UseHint(kPermissionsHint, "OnVavoFolderPermissionChanged", "permissions changed");
}

void TriggerNotificationController::UseHint(int64_t trigger_id, const char* handler, const char* event) {
  if (const std::shared_ptr<TriggerEventNotification> hint = FindTrigger(trigger_id)) {
    MarkHintUsed(*hint, handler);
    return;
  }
  LogMaskedStrict(kLogNotifications, "Trigger notifications: %s: no notification id %d", event,
                  static_cast<int>(trigger_id));
}

}  // namespace zuza
