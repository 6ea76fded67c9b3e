#pragma once
// MdSharedNotification: a notification the my-devices folder shares among
// the owner's devices, as the folder sees it. The notification kinds live
// in a layer above (notifications/); the folder keeps them in its list,
// compares, expires and marks them through this interface and writes them
// as records of kind kNotifications.
//
// MdNotificationFactory: what the folder asks of that layer when it reads
// the records other devices wrote: a notification built from a record, and
// a new one handed to the notifications controller (which ends in the
// folder's AddNotification). The controller installs it for its lifetime.
//
// Threads: the core message thread, under the core lock.

#include <memory>
#include <string>

#include "mydevices/md_serializable.h"

namespace zuza {

class BencodedDict;

class MdSharedNotification : public MdSerializable {
 public:
  virtual const std::string& GetId() const = 0;
  virtual bool IsUsed() const = 0;
  // Asked of the notification already listed, with the one being added:
  // true when that one is a duplicate of this.
  virtual bool IsSame(const MdSharedNotification& other) const = 0;
  virtual bool IsExpired() const = 0;
  virtual bool IsActive() const = 0;
  // Sets the used flag (telling the user interfaces once) and marks the
  // record dirty, even when it was used already.
  virtual void MarkUsed() = 0;
};

class MdNotificationFactory {
 public:
  // None for a record of no known kind or one that does not load.
  virtual std::shared_ptr<MdSharedNotification> CreateFromDict(const BencodedDict& dict) = 0;
  // Through the notifications controller; false when it is refused.
  virtual bool AddNotification(const std::shared_ptr<MdSharedNotification>& notification) = 0;

 protected:
  ~MdNotificationFactory() = default;
};

// The installed factory, none while no controller exists. The controller
// sets it when it is made and clears it when it goes, before and after the
// core message thread runs.
void SetMdNotificationFactory(MdNotificationFactory* factory);
MdNotificationFactory* GetMdNotificationFactory();

}  // namespace zuza
