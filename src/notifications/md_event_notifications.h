#pragma once
// The shared notification kinds, kept in the my-devices folder and written
// as its records:
// - ACLEventNotification ("acl"): this device's access to a folder changed;
// - TriggerEventNotification ("trigger"): a hint shown in a time window;
// - NewVavoEventNotification ("promo_md_local"): a promotion that may be
//   scheduled a week ahead, void once the owner has more than one device.
//
// Threads: the core message thread, under the core lock.

#include <cstdint>
#include <string>

#include "base/bytevector.h"
#include "notifications/event_notification.h"

namespace zuza {

class BaseACLEntry;
class BaseTransfer;

// Access types of an access notification.
enum NotificationAccess : int32_t {
  kNotificationAccessNone = 0,
  kNotificationAccessRevoked = 1,
  kNotificationAccessReadOnly = 2,
  kNotificationAccessReadWrite = 3,
  kNotificationAccessOwner = 4,
};

class ACLEventNotification : public MdEventNotification {
 public:
  ACLEventNotification();

  // The folder's id and name, the new access; with the access entry that
  // caused it (null: none) its time, which is also the date, and, unless
  // access was revoked, the author: the identity of the authority entry of
  // the folder's access list that issued it, its name looked up.
  bool Init(const BaseTransfer& folder, const BaseACLEntry* entry, int32_t access);
  // The author's name from the my-devices folder's identity database; true
  // when there is nothing to look up (revoked access, no author, a name
  // known).
  bool ResolveAuthor();

  bool IsSame(const MdSharedNotification& other) const override;
  int Serialize(BencodedDict& out) const override;
  int Load(const BencodedDict& dict) override;
  // kMdNotificationNotReady, writing nothing, while the author is unknown.
  int Save(BencodedDict* dict) const override;

  int64_t GetAclTime() const { return acltime_; }
  uint64_t GetFolderId() const { return folderid_; }
  int32_t GetAccess() const { return access_; }
  const ByteVector& GetAuthorId() const { return authorid_; }
  const std::string& GetAuthorName() const { return authorname_; }
  const std::string& GetFolderName() const { return foldername_; }

 private:
  // The name found once is kept, also by a save.
  mutable std::string authorname_;
  int64_t acltime_ = 0;
  uint64_t folderid_ = 0;
  ByteVector authorid_;
  int32_t access_ = kNotificationAccessNone;
  std::string foldername_;

  bool ResolveAuthorName() const;
};

class TriggerEventNotification : public MdEventNotification {
 public:
  TriggerEventNotification();

  bool SetTrigger(int64_t trigger_id, int64_t start, int64_t exp);

  // Never by time: the window decides what is shown.
  bool IsExpired() const override { return false; }
  bool IsActive() const override;
  bool IsSame(const MdSharedNotification& other) const override;
  int Serialize(BencodedDict& out) const override;
  int Load(const BencodedDict& dict) override;
  int Save(BencodedDict* dict) const override;

  int64_t GetTriggerId() const { return trigger_id_; }
  int64_t GetStart() const { return start_; }
  int64_t GetExp() const { return exp_; }

 private:
  int64_t trigger_id_ = 0;
  int64_t start_ = 0;
  int64_t exp_ = 0;
};

class NewVavoEventNotification : public MdEventNotification {
 public:
  // in_a_week: dated a week from now, shown from then on.
  NewVavoEventNotification(int32_t event_type, bool in_a_week);

  bool IsExpired() const override;
  bool CountsAsUnread() const override { return false; }
  void Notify(bool force) override;
  bool IsSame(const MdSharedNotification& other) const override;
  int Serialize(BencodedDict& out) const override;

  int32_t GetEventType() const { return event_type_; }

 private:
  int32_t event_type_;
};

// More than one device listed in the my-devices folder (none: false).
bool OwnerHasSeveralDevices();

}  // namespace zuza
