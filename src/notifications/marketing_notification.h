#pragma once
// Marketing notifications: messages fetched from the update server, each with
// an id, a display window (start to exp, seconds of the notification clock),
// a kind number 1 to 5, an action and a theme passed to the user interface
// unchanged, and its texts per language. Kinds 1 to 4 are shared through the
// my-devices folder (MarketingEventNotification, type "marketing", a record
// there); kind 5 stays on this device (LocalMarketingEventNotification, type
// "local_marketing", never stored). Only kind 1 counts as unread.
//
// A message is shown inside its window, unused, in the interface language
// or else in "en"; without either text it shows nothing (Serialize answers
// kNotificationNotShown).
//
// Threads: any for making and parsing one; once handed to the controller,
// the core message thread, under the core lock.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "notifications/event_notification.h"

namespace zuza {

class BencodedDict;

inline constexpr char kMarketingNotificationType[] = "marketing";
inline constexpr char kLocalMarketingNotificationType[] = "local_marketing";

// The texts of one language.
struct MarketingText {
  std::string language;
  std::string text;
  std::string bench_id;
  std::string window_title;
  std::string title;
  std::string subtitle;
  std::string button;
  std::string image;
};

// The message both kinds hold.
class BaseMarketingEventNotification {
 public:
  // Reads one message of the server's reply: "id", "type" (default 1),
  // "start" (default the cached wall clock), "exp", or start + "ttl" when
  // "exp" is 0, "action", "theme", and "notification", a list of texts by
  // language (the server spells the bench id "benchid"). False for a message
  // without id, start, exp or texts, and for one with an entry lacking
  // "text" or "language". A language given twice keeps its first entry.
  virtual bool ParseServerMessage(const BencodedDict& message);
  virtual ~BaseMarketingEventNotification() = default;
  // Inside the window on the notification clock.
  virtual bool IsActive() const;
  // "data": "id", "marketingType", then the texts of the interface language
  // (else of "en") with "start", "exp", "action", "theme" and the kind's
  // extra keys; kNotificationNotShown when neither language has texts.
  virtual int Serialize(BencodedDict& out) const;

  int64_t GetMessageId() const { return message_id_; }
  int64_t GetStart() const { return start_; }
  int64_t GetExp() const { return exp_; }
  int32_t GetMarketingType() const { return marketing_type_; }
  const std::string& GetAction() const { return action_; }
  const std::string& GetTheme() const { return theme_; }
  // Ordered bytewise by language.
  const std::map<std::string, MarketingText>& GetTexts() const { return texts_; }

 protected:
  BaseMarketingEventNotification() = default;

  // The stored keys after the shared ones of a record.
  void SaveMessage(BencodedDict& record) const;
  void LoadMessage(const BencodedDict& record);

 private:
  int64_t message_id_ = 0;
  int64_t start_ = 0;
  int64_t exp_ = 0;
  int32_t marketing_type_ = 1;
  std::string action_;
  std::string theme_;
  std::map<std::string, MarketingText> texts_;
};

class MarketingEventNotification : public BaseMarketingEventNotification, public MdEventNotification {
 public:
  MarketingEventNotification();

  // The message, then date := the later of date and start, ttl := exp.
  bool ParseServerMessage(const BencodedDict& message) override;
  // Inside its window and not used.
  bool IsActive() const override;
  // "id", "type", "date", then the message's "data".
  int Serialize(BencodedDict& out) const override;
  int Load(const BencodedDict& dict) override;
  int Save(BencodedDict* dict) const override;
  // Another marketing record of the same message id.
  bool IsSame(const MdSharedNotification& other) const override;
  bool CountsAsUnread() const override { return GetMarketingType() == 1; }
};

class LocalMarketingEventNotification : public BaseMarketingEventNotification, public LocalEventNotification {
 public:
  LocalMarketingEventNotification();

  bool ParseServerMessage(const BencodedDict& message) override;
  bool IsActive() const override;
  int Serialize(BencodedDict& out) const override;
  bool IsSame(const LocalEventNotification& other) const override;
  bool CountsAsUnread() const override { return false; }
};

// The notification one server message describes: "type" (1 when absent)
// 5 makes a local one, 1 to 4 a shared one; none for another type or a
// message that does not parse. The API's debug method makes them too.
std::shared_ptr<EventNotification> CreateMarketingNotification(const BencodedDict& record);

}  // namespace zuza
