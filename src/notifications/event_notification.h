#pragma once
// EventNotification: one short message the daemon keeps for the user (a
// hint, a change of this device's access to a folder, a folder's low disk
// space, a report's outcome, a promotion), shown by the web UI and listed
// by the HTTP API. It has an id, a type name and a date, a used flag (the
// user dismissed or acted on it) and an expiry. Notifications are held
// through shared pointers: the controller, the my-devices folder and the
// user-interface fan-out may hold the same one.
//
// Three scopes: shared (MdEventNotification, also a my-devices record of
// kind kNotifications, expired by its ttl alone), local (kept on this
// device only, expired once used) and wrapper (a view of a state another
// component owns, never stored by the controller).
//
// Every date and expiry test reads GetNotificationTime: the debug option
// "notifications_time_adj" when set, else the cached wall clock.
//
// Threads: the core message thread or under the core lock; Notify takes the
// (recursive) core lock itself.

#include <cstdint>
#include <memory>
#include <string>

#include "mydevices/md_shared_notification.h"

namespace zuza {

class BencodedDict;

// The log category of the notifications' lines.
inline constexpr uint32_t kLogNotifications = 0x80000;

// Seconds a shared notification lives from its date.
inline constexpr int64_t kSharedNotificationLifetime = 2592000;

int64_t GetNotificationTime();

// A kind's Serialize result for a notification it has nothing to show for
// (an error it does not present, a message without a text to show).
inline constexpr int kNotificationNotShown = 3;

class ApiSerializable {
 public:
  // Fills out with what the user interfaces and the API show; 0, or a
  // kind's non-zero result for a notification it does not present.
  virtual int Serialize(BencodedDict& out) const = 0;

 protected:
  ~ApiSerializable() = default;
};

enum class NotificationScope : int32_t { kShared = 0, kLocal = 1, kWrapper = 2 };

class EventNotification : public ApiSerializable {
 public:
  virtual ~EventNotification() = default;
  EventNotification(const EventNotification&) = delete;
  EventNotification& operator=(const EventNotification&) = delete;

  virtual NotificationScope GetScope() const = 0;
  virtual const std::string& GetId() const { return id_; }
  virtual const std::string& GetType() const { return type_; }
  virtual int64_t GetDate() const { return date_; }
  // Used, or the clock is past ttl (a ttl of -1 has passed).
  virtual bool IsExpired() const;
  virtual bool IsActive() const { return !used_; }
  // Tells every core listener (OnEventNotification) once: unless force is
  // set, only an active notification not told before.
  virtual void Notify(bool force);
  virtual bool CountsAsUnread() const { return true; }

  bool IsUsed() const { return used_; }
  int64_t GetTtl() const { return ttl_; }
  bool WasNotified() const { return notified_; }
  void SetTtl(int64_t ttl) { ttl_ = ttl; }
  void SetDate(int64_t date) { date_ = date; }
  // Sets the used flag once and tells the listeners (forced).
  void MarkUsed();
  // "id", "type" and "date".
  void SerializeBase(BencodedDict& out) const;

  // A shared notification from a record another device wrote: "md_type"
  // picks the kind. None for an unknown kind, a trigger of no known text,
  // or an "md_id" that is empty or not all decimal digits (logged).
  static std::shared_ptr<EventNotification> CreateFromDict(const BencodedDict& dict);

 protected:
  explicit EventNotification(std::string type);

  void SetUsedFlag(bool used) { used_ = used; }
  void SetIdText(std::string id) { id_ = std::move(id); }
  void SetTypeText(std::string type) { type_ = std::move(type); }

 private:
  std::string id_;
  std::string type_;
  int64_t date_;
  bool used_ = false;
  int64_t ttl_ = -1;
  bool notified_ = false;
};

class LocalEventNotification : public EventNotification {
 public:
  NotificationScope GetScope() const override { return NotificationScope::kLocal; }
  // A local notification never expires by time.
  bool IsExpired() const override { return IsUsed(); }
  // Asked of the stored notification with the one being added.
  virtual bool IsSame(const LocalEventNotification& other) const = 0;

 protected:
  using EventNotification::EventNotification;
};

class WrapperEventNotification : public EventNotification {
 public:
  NotificationScope GetScope() const override { return NotificationScope::kWrapper; }

 protected:
  using EventNotification::EventNotification;
};

// A shared notification. Its id, used flag, expiry and activity serve both
// bases; the record keys are "md_id", "md_type", "md_date", "md_used"
// (1 alone means used) and "md_ttl".
class MdEventNotification : public EventNotification, public MdSharedNotification {
 public:
  NotificationScope GetScope() const override { return NotificationScope::kShared; }
  const std::string& GetId() const override { return EventNotification::GetId(); }
  bool IsUsed() const override { return EventNotification::IsUsed(); }
  // The ttl alone: a used shared notification is kept until it expires.
  bool IsExpired() const override;
  bool IsActive() const override { return EventNotification::IsActive(); }
  // Also marks the record dirty, even when it was used already.
  void MarkUsed() override;
  bool IsSame(const MdSharedNotification& other) const override = 0;

  int Load(const BencodedDict& dict) override;
  int Save(BencodedDict* dict) const override;
  MdRecordKind GetKind() const override { return MdRecordKind::kNotifications; }

 protected:
  // ttl is date + kSharedNotificationLifetime.
  explicit MdEventNotification(std::string type);
};

}  // namespace zuza
