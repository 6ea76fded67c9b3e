#include "notifications/local_event_notifications.h"

#include <string>

#include "base/localized_text_table.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "notifications/event_notifications_host.h"
#include "notifications/md_event_notifications.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"

namespace zuza {

namespace {

constexpr int32_t kReportSent = 3;
constexpr int32_t kReportFailed = 4;
// The interface text shown for a folder whose disk is full.
constexpr int kLowDiskTextRow = 171;

}  // namespace

FeedbackNotification::FeedbackNotification(uint64_t feedback_id, int32_t state)
    : LocalEventNotification("feedback"), feedback_id_(feedback_id), state_(state) {
  LOG_ASSERT(state == kReportSent || state == kReportFailed);
}

bool FeedbackNotification::IsSame(const LocalEventNotification& other) const {
  const auto* feedback = dynamic_cast<const FeedbackNotification*>(&other);
  return feedback && feedback->GetType() == GetType() && feedback->feedback_id_ == feedback_id_;
}

int FeedbackNotification::Serialize(BencodedDict& out) const {
  SerializeBase(out);
  BencodedDict* data = out.AddDict("data");
  data->SetInt64("feedbackID", static_cast<int64_t>(feedback_id_));
  data->SetInt("state", state_);
  return 0;
}

FolderErrorNotification::FolderErrorNotification() : LocalEventNotification("foldererror") {}

bool FolderErrorNotification::Init(BaseTransfer* folder, VAVO_ERROR error) {
  error_ = error;
  folder_ = folder;
  if (!LOG_ASSERT(folder != nullptr)) return false;
  folderid_ = std::to_string(folder->GetId());
  return error != VAVO_ERROR::SE_NO_ERROR && !folderid_.empty();
}

bool FolderErrorNotification::ErrorStands() const {
  CoreLock lock;
  const EventNotificationsHost* host = GetEventNotificationsHost();
  if (!folder_ || !host || !host->HasFolder(folder_)) return false;
  return folder_->GetFolderState()->GetLastErrorCode() == error_;
}

bool FolderErrorNotification::IsExpired() const { return IsUsed() || !ErrorStands(); }

bool FolderErrorNotification::IsActive() const { return !IsUsed() && ErrorStands(); }

bool FolderErrorNotification::IsSame(const LocalEventNotification& other) const {
  const auto* error = dynamic_cast<const FolderErrorNotification*>(&other);
  return error && error->GetType() == GetType() && error->folderid_ == folderid_ && error->error_ == error_;
}

int FolderErrorNotification::Serialize(BencodedDict& out) const {
  SerializeBase(out);
  if (error_ != VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE) return kNotificationNotShown;
  BencodedDict* data = out.AddDict("data");
  data->SetStringObj("folder", folderid_);
  data->SetInt64("error", static_cast<int64_t>(error_));
  data->SetText("text", LocalizedTextTable::Get(kLowDiskTextRow));
  return 0;
}

PromoMDLocalEventNotification::PromoMDLocalEventNotification(int32_t event_type)
    : LocalEventNotification("promo_md_local"), event_type_(event_type) {}

bool PromoMDLocalEventNotification::IsExpired() const { return IsUsed() || OwnerHasSeveralDevices(); }

bool PromoMDLocalEventNotification::IsSame(const LocalEventNotification& other) const {
  return other.GetType() == GetType();
}

int PromoMDLocalEventNotification::Serialize(BencodedDict& out) const {
  SerializeBase(out);
  out.AddDict("data")->SetInt64("event_type", event_type_);
  return 0;
}

}  // namespace zuza
