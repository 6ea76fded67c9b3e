#include "notifications/md_event_notifications.h"

#include <string>
#include <memory>

#include "base/log.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "identity/acl_entry.h"
#include "identity/folder_acl.h"
#include "identity/user_identity.h"
#include "mydevices/identity_db.h"
#include "mydevices/md_shared_notification.h"
#include "mydevices/vavo_master_folder.h"
#include "notifications/event_notifications_host.h"
#include "notifications/marketing_notification.h"
#include "notifications/trigger_notification_controller.h"
#include "transfer/base_transfer.h"

namespace zuza {

namespace {

constexpr char kTypeAcl[] = "acl";
constexpr char kTypeTrigger[] = "trigger";
constexpr char kTypePromo[] = "promo_md_local";
// What a promotion read back from the my-devices folder announces.
constexpr int32_t kSharedPromoEventType = 6;
constexpr int64_t kWeek = 604800;

}  // namespace

// The kinds read back from a record.
std::shared_ptr<EventNotification> EventNotification::CreateFromDict(const BencodedDict& dict) {
  const std::string type = dict.GetString("md_type");
  const std::string id = dict.GetString("md_id");
  // Ids are made in decimal: anything else in a record is refused.
  if (!IsValidNotificationId(id)) {
    LogMasked(kLogNotifications, "Notifications: refused a record with the id \"%s\" (type \"%s\")", id.c_str(),
              type.c_str());
    return nullptr;
  }
  if (type == kMarketingNotificationType) {
    auto made = std::make_shared<MarketingEventNotification>();
    made->Load(dict);
    return made;
  }
  if (type == kTypeTrigger) {
    auto made = std::make_shared<TriggerEventNotification>();
    made->Load(dict);
    if (!TriggerNotificationController::IsValidTrigger(made->GetTriggerId())) return nullptr;
    return made;
  }
  if (type == kTypeAcl) {
    auto made = std::make_shared<ACLEventNotification>();
    made->Load(dict);
    return made;
  }
  if (type == kTypePromo) {
    auto made = std::make_shared<NewVavoEventNotification>(kSharedPromoEventType, false);
    made->Load(dict);
    return made;
  }
  LOG_ASSERT(false);
  return nullptr;
}

bool OwnerHasSeveralDevices() {
  const VavoMasterFolder* master = GetNotificationsMasterFolder();
  return master && master->GetDeviceList().size() > 1;
}

ACLEventNotification::ACLEventNotification() : MdEventNotification(kTypeAcl) {}

bool ACLEventNotification::Init(const BaseTransfer& folder, const BaseACLEntry* entry, int32_t access) {
  access_ = access;
  folderid_ = folder.GetId();
  foldername_ = folder.GetName();
  acltime_ = entry ? entry->GetTime() : 0;
  if (entry) SetDate(acltime_);
  if (access != kNotificationAccessRevoked && entry) {
    const std::shared_ptr<FolderACL>& acl = folder.GetACL();
    const std::shared_ptr<BaseACLEntry> issuer = acl ? acl->Find(entry->GetIssuer()) : nullptr;
    if (const auto* authority = dynamic_cast<const AuthorityACLEntry*>(issuer.get())) {
      authorid_ = authority->GetUserId();
      ResolveAuthor();
    }
  }
  MarkDirty();
  return true;
}

bool ACLEventNotification::ResolveAuthor() { return ResolveAuthorName(); }

// An entry that no owner's authority issued names no author: there is
// nobody to look up.
bool ACLEventNotification::ResolveAuthorName() const {
  if (access_ == kNotificationAccessRevoked || !authorname_.empty() || authorid_.empty()) return true;
  VavoMasterFolder* master = GetNotificationsMasterFolder();
  IdentityDB* identities = master ? master->GetIdentityDb() : nullptr;
  if (!identities) return false;
  const std::shared_ptr<UserIdentity> identity = identities->Find(authorid_, false);
  if (!identity) return false;
  authorname_ = identity->GetName();
  return true;
}

// The stored one is asked: a new one without an access time, or with the
// same one, repeats it.
bool ACLEventNotification::IsSame(const MdSharedNotification& other) const {
  const auto* acl = dynamic_cast<const ACLEventNotification*>(&other);
  if (!acl || acl->GetType() != GetType()) return false;
  return acl->folderid_ == folderid_ && acl->access_ == access_ && (acl->acltime_ == 0 || acl->acltime_ == acltime_);
}

int ACLEventNotification::Serialize(BencodedDict& out) const {
  ResolveAuthorName();
  SerializeBase(out);
  BencodedDict* data = out.AddDict("data");
  data->SetStringObj("folderid", std::to_string(folderid_));
  data->SetText("foldername", foldername_);
  if (!authorid_.empty()) {
    data->SetStringObj("authorid", Base32Encode(authorid_));
    data->SetText("authorname", authorname_);
  }
  data->SetInt64("newaccess", access_);
  return 0;
}

int ACLEventNotification::Load(const BencodedDict& dict) {
  MdEventNotification::Load(dict);
  acltime_ = dict.GetInt64("acltime", 0);
  folderid_ = static_cast<uint64_t>(dict.GetInt64("folderid", 0));
  access_ = dict.GetInt("access", 0);
  foldername_ = dict.GetString("foldername");
  authorid_ = dict.GetBytes("authorid");
  authorname_ = dict.GetString("authorname");
  return 0;
}

int ACLEventNotification::Save(BencodedDict* dict) const {
  if (!ResolveAuthorName()) return kMdNotificationNotReady;
  MdEventNotification::Save(dict);
  dict->SetInt64("acltime", acltime_);
  dict->SetInt64("folderid", static_cast<int64_t>(folderid_));
  dict->SetInt64("access", access_);
  dict->SetStringObj("foldername", foldername_);
  if (!authorid_.empty()) {
    dict->SetBytes("authorid", authorid_);
    dict->SetStringObj("authorname", authorname_);
  }
  return 0;
}

TriggerEventNotification::TriggerEventNotification() : MdEventNotification(kTypeTrigger) {}

bool TriggerEventNotification::SetTrigger(int64_t trigger_id, int64_t start, int64_t exp) {
  trigger_id_ = trigger_id;
  start_ = start;
  exp_ = exp;
  MarkDirty();
  return true;
}

bool TriggerEventNotification::IsActive() const {
  const int64_t now = GetNotificationTime();
  return start_ <= now && now <= exp_ && !IsUsed();
}

bool TriggerEventNotification::IsSame(const MdSharedNotification& other) const {
  const auto* trigger = dynamic_cast<const TriggerEventNotification*>(&other);
  return trigger && trigger->GetType() == GetType() && trigger->trigger_id_ == trigger_id_;
}

int TriggerEventNotification::Serialize(BencodedDict& out) const {
  SerializeBase(out);
  BencodedDict* data = out.AddDict("data");
  data->SetInt64("id", trigger_id_);
  data->SetText("text", TriggerNotificationController::GetTriggerText(trigger_id_));
  data->SetInt64("start", start_);
  data->SetInt64("exp", exp_);
  return 0;
}

int TriggerEventNotification::Load(const BencodedDict& dict) {
  MdEventNotification::Load(dict);
  trigger_id_ = dict.GetInt64("triggerId", 0);
  start_ = dict.GetInt64("start", 0);
  exp_ = dict.GetInt64("exp", 0);
  return 0;
}

int TriggerEventNotification::Save(BencodedDict* dict) const {
  MdEventNotification::Save(dict);
  dict->SetInt64("triggerId", trigger_id_);
  dict->SetInt64("start", start_);
  dict->SetInt64("exp", exp_);
  return 0;
}

NewVavoEventNotification::NewVavoEventNotification(int32_t event_type, bool in_a_week)
    : MdEventNotification(kTypePromo), event_type_(event_type) {
  MarkDirty();
  if (in_a_week) SetDate(GetNotificationTime() + kWeek);
}

bool NewVavoEventNotification::IsExpired() const { return IsUsed() || OwnerHasSeveralDevices(); }

// A scheduled one is announced once its date has come.
void NewVavoEventNotification::Notify(bool force) {
  if (GetNotificationTime() < GetDate()) return;
  MdEventNotification::Notify(force);
}

bool NewVavoEventNotification::IsSame(const MdSharedNotification& other) const {
  const auto* promo = dynamic_cast<const NewVavoEventNotification*>(&other);
  return promo && promo->GetType() == GetType() && promo->GetId() == GetId();
}

int NewVavoEventNotification::Serialize(BencodedDict& out) const {
  SerializeBase(out);
  out.AddDict("data")->SetInt64("event_type", event_type_);
  return 0;
}

}  // namespace zuza
