#include "notifications/marketing_notification.h"

#include <algorithm>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "lang/localization.h"
#include "platform/clock_cache.h"

namespace zuza {

namespace {

constexpr int32_t kLocalMarketingType = 5;

// The eight texts under the keys a record or the server gives them; the
// server spells the bench id "benchid".
MarketingText ReadText(const BencodedDict& entry, const char* bench_id_key) {
  MarketingText text;
  text.language = entry.GetString("language");
  text.text = entry.GetString("text");
  text.bench_id = entry.GetString(bench_id_key);
  text.window_title = entry.GetString("windowTitle");
  text.title = entry.GetString("title");
  text.subtitle = entry.GetString("subtitle");
  text.button = entry.GetString("button");
  text.image = entry.GetString("image");
  return text;
}

}  // namespace

bool BaseMarketingEventNotification::ParseServerMessage(const BencodedDict& message) {
  message_id_ = message.GetInt64("id", 0);
  marketing_type_ = message.GetInt("type", 1);
  start_ = message.GetInt64("start", CachedWallClockSeconds.load());
  exp_ = message.GetInt64("exp", 0);
  action_ = message.GetString("action");
  theme_ = message.GetString("theme");
  const int64_t ttl = message.GetInt64("ttl", 0);
  if (exp_ == 0 && ttl > 0) exp_ = start_ + ttl;
  if (const BencodedList* entries = message.GetListConst("notification")) {
    for (size_t i = 0; i < entries->Size(); ++i) {
      const BencodedDict* entry = entries->GetDictConst(i);
      if (!entry) continue;
      MarketingText text = ReadText(*entry, "benchid");
      if (text.text.empty() || text.language.empty()) return false;
      const std::string language = text.language;
      texts_.emplace(language, std::move(text));
    }
  }
  return message_id_ > 0 && start_ > 0 && exp_ > 0 && !texts_.empty();
}

bool BaseMarketingEventNotification::IsActive() const {
  const int64_t now = GetNotificationTime();
  return start_ <= now && now <= exp_;
}

int BaseMarketingEventNotification::Serialize(BencodedDict& out) const {
  BencodedDict* data = out.AddDict("data");
  data->SetInt64("id", message_id_);
  data->SetInt("marketingType", marketing_type_);
  auto found = texts_.find(GetLanguageCode());
  if (found == texts_.end()) found = texts_.find("en");
  if (found == texts_.end()) return kNotificationNotShown;
  const MarketingText& text = found->second;
  data->SetText("text", text.text);
  data->SetText("benchId", text.bench_id);
  data->SetInt64("start", start_);
  data->SetInt64("exp", exp_);
  data->SetText("action", action_);
  data->SetText("theme", theme_);
  switch (marketing_type_) {
    case 2:
      data->SetText("windowTitle", text.window_title);
      data->SetText("title", text.title);
      data->SetText("subtitle", text.subtitle);
      data->SetText("button", text.button);
      data->SetText("image", text.image);
      break;
    case 4:
      data->SetText("button", text.button);
      break;
    case kLocalMarketingType:
      data->SetText("title", text.title);
      data->SetText("button", text.button);
      break;
    default:
      break;
  }
  return 0;
}

// The record may hold keys of an earlier save: each is replaced.
void BaseMarketingEventNotification::SaveMessage(BencodedDict& record) const {
  for (const char* key : {"messageId", "marketingType", "start", "exp", "action", "theme", "notification"})
    record.Remove(key);
  record.SetInt64("messageId", message_id_);
  record.SetInt("marketingType", marketing_type_);
  record.SetInt64("start", start_);
  record.SetInt64("exp", exp_);
  record.SetStringObj("action", action_);
  record.SetStringObj("theme", theme_);
  BencodedList* list = record.AddList("notification");
  for (const auto& [language, text] : texts_) {
    BencodedDict* entry = list->AddDict();
    entry->SetStringObj("language", text.language);
    entry->SetStringObj("text", text.text);
    entry->SetStringObj("benchId", text.bench_id);
    entry->SetStringObj("windowTitle", text.window_title);
    entry->SetStringObj("title", text.title);
    entry->SetStringObj("subtitle", text.subtitle);
    entry->SetStringObj("button", text.button);
    entry->SetStringObj("image", text.image);
  }
}

// A record another device wrote is taken as it is; an entry without a
// language has nothing to be shown under and is passed over.
void BaseMarketingEventNotification::LoadMessage(const BencodedDict& record) {
  message_id_ = record.GetInt64("messageId", 0);
  marketing_type_ = record.GetInt("marketingType", 1);
  start_ = record.GetInt64("start", 0);
  exp_ = record.GetInt64("exp", 0);
  action_ = record.GetString("action");
  theme_ = record.GetString("theme");
  texts_.clear();
  if (const BencodedList* entries = record.GetListConst("notification")) {
    for (size_t i = 0; i < entries->Size(); ++i) {
      const BencodedDict* entry = entries->GetDictConst(i);
      if (!entry) continue;
      MarketingText text = ReadText(*entry, "benchId");
      if (text.language.empty()) continue;
      const std::string language = text.language;
      texts_.emplace(language, std::move(text));
    }
  }
}

namespace {

// The message, then the notification's date := the later of its date and
// the start, its ttl := exp.
template <class Kind>
bool ParseMessage(Kind& notification, const BencodedDict& message) {
  if (!notification.BaseMarketingEventNotification::ParseServerMessage(message)) return false;
  notification.SetDate(std::max(notification.GetDate(), notification.GetStart()));
  notification.SetTtl(notification.GetExp());
  return true;
}

// Another notification of the kind, with the same type text and message id.
template <class Kind, class Other>
bool IsSameMessage(const Kind& notification, const Other& other) {
  const auto* same = dynamic_cast<const Kind*>(&other);
  return same && same->GetType() == notification.GetType() && same->GetMessageId() == notification.GetMessageId();
}

}  // namespace

MarketingEventNotification::MarketingEventNotification() : MdEventNotification(kMarketingNotificationType) {}

bool MarketingEventNotification::ParseServerMessage(const BencodedDict& message) {
  if (!ParseMessage(*this, message)) return false;
  MarkDirty();
  return true;
}

bool MarketingEventNotification::IsActive() const {
  return BaseMarketingEventNotification::IsActive() && EventNotification::IsActive();
}

int MarketingEventNotification::Serialize(BencodedDict& out) const {
  SerializeBase(out);
  return BaseMarketingEventNotification::Serialize(out);
}

int MarketingEventNotification::Load(const BencodedDict& dict) {
  MdEventNotification::Load(dict);
  LoadMessage(dict);
  return 0;
}

int MarketingEventNotification::Save(BencodedDict* dict) const {
  MdEventNotification::Save(dict);
  SaveMessage(*dict);
  return 0;
}

bool MarketingEventNotification::IsSame(const MdSharedNotification& other) const {
  return IsSameMessage(*this, other);
}

LocalMarketingEventNotification::LocalMarketingEventNotification()
    : LocalEventNotification(kLocalMarketingNotificationType) {}

bool LocalMarketingEventNotification::ParseServerMessage(const BencodedDict& message) {
  return ParseMessage(*this, message);
}

// A local notification is active while unused, as a shared one.
bool LocalMarketingEventNotification::IsActive() const {
  return BaseMarketingEventNotification::IsActive() && EventNotification::IsActive();
}

int LocalMarketingEventNotification::Serialize(BencodedDict& out) const {
  SerializeBase(out);
  return BaseMarketingEventNotification::Serialize(out);
}

bool LocalMarketingEventNotification::IsSame(const LocalEventNotification& other) const {
  return IsSameMessage(*this, other);
}

std::shared_ptr<EventNotification> CreateMarketingNotification(const BencodedDict& record) {
  const int64_t type = record.GetInt64("type", 1);
  if (type < 1 || type > kLocalMarketingType) return nullptr;
  if (type == kLocalMarketingType) {
    auto made = std::make_shared<LocalMarketingEventNotification>();
    if (!made->ParseServerMessage(record)) return nullptr;
    return made;
  }
  auto made = std::make_shared<MarketingEventNotification>();
  if (!made->ParseServerMessage(record)) return nullptr;
  return made;
}

}  // namespace zuza
