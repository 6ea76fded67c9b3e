#include "notifications/event_notification.h"

#include <string>
#include <cstring>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "logging/debug_options.h"
#include "platform/random_bytes.h"

namespace zuza {

namespace {

// Eight random bytes read as a little-endian number, in decimal; "0" when
// none could be read.
std::string MakeNotificationId() {
  uint8_t bytes[8] = {};
  if (!FillCryptoRandomBytes(bytes, sizeof(bytes))) return "0";
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return std::to_string(value);
}

}  // namespace

int64_t GetNotificationTime() { return GetNotificationsNow(); }

EventNotification::EventNotification(std::string type)
    : id_(MakeNotificationId()), type_(std::move(type)), date_(GetNotificationTime()) {}

bool EventNotification::IsExpired() const { return used_ || GetNotificationTime() > ttl_; }

void EventNotification::Notify(bool force) {
  if (!force && (!IsActive() || notified_)) return;
  CoreLock lock;
  GetCoreListenerList().NotifyEach([this](const CoreListenerEntry& entry) {
    ZUZA_DCHECK_CORE_LOCKED();
    entry.listener->OnEventNotification(*this);
  });
  notified_ = true;
}

void EventNotification::MarkUsed() {
  if (used_) return;
  used_ = true;
  Notify(true);
}

void EventNotification::SerializeBase(BencodedDict& out) const {
  out.SetStringObj("id", GetId());
  out.SetStringObj("type", GetType());
  out.SetInt64("date", GetDate());
}

MdEventNotification::MdEventNotification(std::string type) : EventNotification(std::move(type)) {
  SetTtl(GetDate() + kSharedNotificationLifetime);
}

bool MdEventNotification::IsExpired() const { return GetTtl() < GetNotificationTime(); }

void MdEventNotification::MarkUsed() {
  EventNotification::MarkUsed();
  MarkDirty();
}

int MdEventNotification::Load(const BencodedDict& dict) {
  SetIdText(dict.GetString("md_id"));
  SetTypeText(dict.GetString("md_type"));
  SetDate(dict.GetInt64("md_date", 0));
  SetUsedFlag(dict.GetInt64("md_used", 0) == 1);
  SetTtl(dict.GetInt64("md_ttl", 0));
  return 0;
}

// The five keys replace what the dictionary holds; a kind's own keys are
// stored after them.
int MdEventNotification::Save(BencodedDict* dict) const {
  dict->Remove("md_id");
  dict->SetStringObj("md_id", GetId());
  dict->Remove("md_type");
  dict->SetStringObj("md_type", GetType());
  dict->Remove("md_date");
  dict->SetInt64("md_date", GetDate());
  dict->Remove("md_used");
  dict->SetInt64("md_used", IsUsed() ? 1 : 0);
  dict->Remove("md_ttl");
  dict->SetInt64("md_ttl", GetTtl());
  return 0;
}

}  // namespace zuza
