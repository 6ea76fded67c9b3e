#pragma once
// The local notification kinds, kept on this device only:
// - FeedbackNotification ("feedback"): the outcome of a feedback report;
// - FolderErrorNotification ("foldererror"): a folder's error, of which only
//   the low-disk one is shown; void once the folder left the manager's list
//   or its latest error is another;
// - PromoMDLocalEventNotification ("promo_md_local"): the promotion the
//   controller's local event state raises, void once the owner has more
//   than one device.
//
// Threads: the core message thread, under the core lock.

#include <cstdint>
#include <string>

#include "notifications/event_notification.h"
#include "platform/vavo_error.h"

namespace zuza {

class BaseTransfer;

class FeedbackNotification : public LocalEventNotification {
 public:
  // state is a finished report's, 3 or 4.
  FeedbackNotification(uint64_t feedback_id, int32_t state);

  bool IsSame(const LocalEventNotification& other) const override;
  int Serialize(BencodedDict& out) const override;

  uint64_t GetFeedbackId() const { return feedback_id_; }
  int32_t GetState() const { return state_; }

 private:
  uint64_t feedback_id_;
  int32_t state_;
};

class FolderErrorNotification : public LocalEventNotification {
 public:
  FolderErrorNotification();

  // The folder is compared by address and read only while the manager
  // lists it. True for a folder with an id and an error.
  bool Init(BaseTransfer* folder, VAVO_ERROR error);

  bool IsExpired() const override;
  bool IsActive() const override;
  bool IsSame(const LocalEventNotification& other) const override;
  // Only the base keys, and kNotificationNotShown, for an error other than
  // the low-disk one.
  int Serialize(BencodedDict& out) const override;

  const std::string& GetFolderIdText() const { return folderid_; }
  VAVO_ERROR GetError() const { return error_; }

 private:
  // The folder is listed and its latest error is still this one.
  bool ErrorStands() const;

  BaseTransfer* folder_ = nullptr;
  std::string folderid_;
  VAVO_ERROR error_ = VAVO_ERROR::SE_NO_ERROR;
};

class PromoMDLocalEventNotification : public LocalEventNotification {
 public:
  explicit PromoMDLocalEventNotification(int32_t event_type);

  bool IsExpired() const override;
  bool CountsAsUnread() const override { return false; }
  bool IsSame(const LocalEventNotification& other) const override;
  int Serialize(BencodedDict& out) const override;

  int32_t GetEventType() const { return event_type_; }

 private:
  int32_t event_type_;
};

}  // namespace zuza
