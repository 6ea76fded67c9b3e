#pragma once
// MdSharedNotification: a notification the owner sees once, whichever of
// the owner's devices shows it. The my-devices folder keeps these in its
// notifications list (kind 4) and shares each as the record file
// "notifications/<id>.dat". The notification kinds themselves belong to
// the notifications library, a layer above: this folder knows them only
// through this interface, and builds them from their files only through
// the factory that library installs (SetMdNotificationFactory).
//
// Threads: the core message thread, under the core lock, as the folder.

#include <memory>
#include <string>
#include <string_view>

#include "mydevices/md_serializable.h"

namespace zuza {

class BencodedDict;

class MdSharedNotification : public MdSerializable {
 public:
  // Its id: decimal digits for every notification this program makes. The
  // id names the notification's file, so the folder never writes, reads or
  // deletes a file for an id that is not all digits
  // (IsValidNotificationId).
  virtual const std::string& GetId() const = 0;
  // The user has used or dismissed it.
  virtual bool IsUsed() const = 0;
  // Whether other, a notification about to be added, is this one (the
  // notification already held): the receiver decides.
  virtual bool IsSame(const MdSharedNotification& other) const = 0;
  // Whether it is past its time: its file is then deleted, and it is never
  // written again. Being used does not make a shared notification expire.
  virtual bool IsExpired() const = 0;
  // Whether it is to be shown now.
  virtual bool IsActive() const = 0;
  // Marks it used (announced when it was not) and dirty, also when it was
  // already used, so that the mark reaches the other devices.
  virtual void MarkUsed() = 0;
  // The record operations are MdSerializable's: Load and Save of the
  // record's dictionary (keys beginning "md_"), GetKind answering
  // MdRecordKind::kNotifications. Save may answer
  // kMdNotificationNotReady when it cannot be written yet.
};

// A shared notification's Save result when it cannot be written yet (an
// access notification whose author's name is not known yet): the kind
// stays dirty and the next saving tick tries again.
inline constexpr int kMdNotificationNotReady = 6;

// Made by the notifications library, which outlives the my-devices folder
// while installed.
class MdNotificationFactory {
 public:
  // The notification a record file's dictionary describes; null for a
  // record of no known kind or that does not load.
  virtual std::shared_ptr<MdSharedNotification> CreateFromDict(const BencodedDict& dict) = 0;
  // Adds a notification read from the folder's files as the notifications
  // controller adds one (ending in VavoMasterFolder::AddNotification);
  // false when it was refused.
  virtual bool AddNotification(const std::shared_ptr<MdSharedNotification>& notification) = 0;

 protected:
  ~MdNotificationFactory() = default;
};

// The factory the my-devices folder builds notifications with; null while
// none is installed, and then no notification file is read. Set and read
// under the core lock; cleared before the factory goes.
void SetMdNotificationFactory(MdNotificationFactory* factory);
MdNotificationFactory* GetMdNotificationFactory();

// True for a non-empty text of decimal digits alone, the only ids that
// name a notification's file.
bool IsValidNotificationId(std::string_view id);

}  // namespace zuza
